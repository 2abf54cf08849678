// What the run says, and leaves, when the journal of the erased records
// cannot be written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// The journal of the erased records: one whose name is a link or a FIFO
// stops the run with error 6 and a reason line; one that cannot be made
// durable stops it with error 101 and its reason, and is not left for the
// next run to take for a killed run's. The erased-records file keeps its
// bytes either way.
TEST(JournalFailures, AJournalThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  static const struct {
    const char* what;
    std::vector<Fault> faults;
    FakeNode::Kind kind;
    std::vector<std::string> stop;
  } cases[] = {
      {"a link", {}, FakeNode::Kind::symlink,
       {"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.JNL",
        blanks(13) + "A journal of user sysop is in the way.", blanks(13) + "It is not a regular file."}},
      {"a FIFO", {}, FakeNode::Kind::fifo,
       {"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.JNL",
        blanks(13) + "A journal of user sysop is in the way.", blanks(13) + "It is not a regular file."}},
      {"its directory not synced", {{Op::sync_directory, 1, ""}}, FakeNode::Kind::regular,
       {"*** ERROR 101: Disk write error.", blanks(13) + "WP.JNL", blanks(13) + kFaultReason}},
      {"the journal not synced", {{Op::sync, 1, "WP.JNL"}}, FakeNode::Kind::regular,
       {"*** ERROR 101: Disk write error.", blanks(13) + "WP.JNL", blanks(13) + kFaultReason}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    p.put("WP.DEL", database(clean_records()));
    if (c.kind != FakeNode::Kind::regular) p.put_kind("WP.JNL", c.kind, "ELSEWHERE");
    p.faults = c.faults;
    EXPECT_NE(run(p), 0);
    std::string expected;
    for (const std::string& line : c.stop) expected += line + "\r\n";
    EXPECT_TRUE(p.out.ends_with(expected)) << p.out;
    if (c.kind == FakeNode::Kind::regular) {
      EXPECT_FALSE(p.exists("WP.JNL"));
    }
    EXPECT_EQ(p.data("WP.DEL"), database(clean_records()));
  }
}

}  // namespace
}  // namespace quivant::testing
