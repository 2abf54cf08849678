// Rewrites in place are gathered and written when the file's window moves,
// which may be during a later read. A failure then is still a write error
// (101): the records that were lost were written, not read. A read that fails
// on its own account stays a read error (100).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/posix_files.hpp"
#include "support/record_access.hpp"
#include "support/record_builder.hpp"
#include "support/stops.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

struct Case {
  const char* what;
  bool rewrite;        // rewrite record 0 in place first
  std::int64_t read;   // then read this record
  int error;
  std::vector<std::string> lines;  // the name, and the system's reason if there is one
};

const Case kCases[] = {
    {"a rewrite that cannot be written, pushed out by a read", true, 3, 101, {"WP.SYS", "Bad file descriptor"}},
    // A short read has no system error to show.
    {"a read past the end of the file", false, 3, 100, {"WP.SYS"}},
};

TEST(RecordWriteErrors, AWriteThatFailsDuringAReadIsAWriteError) {
  TempDir dir;
  const auto records = database({Rec::station("QA1AAA"), Rec::station("QA1BBB"), Rec::station("QA1CCC")});
  write_file(dir.file("WP.SYS"), std::string(records.begin(), records.end()));

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Read-only underneath: every write that reaches the file fails.
    const int fd = ::open(dir.file("WP.SYS").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto file = make_posix_record_file(fd, "WP.SYS", NARROW_RECORD_SIZE);
    WP_REC entry;
    READWP(*file, 0, entry);
    int error = 0;
    try {
      if (c.rewrite) WRITEWP(*file, 0, entry);
      READWP(*file, c.read, entry);
    } catch (const Stop& s) {
      error = s.spec().number;
      ASSERT_EQ(s.lines, c.lines);
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace quivant::testing
