// A directory that folds the case of names the way a FUSE FAT or exFAT
// mount does: every spelling of a name reaches the one stored file, yet each
// spelling is a file identity of its own, so that neither same_file nor a
// lock sees two spellings as one file. The run refuses a work file that is
// the database under another spelling, and locks and names its files by the
// spelling that the directory stores, so that two runs meet whatever
// spelling each was started with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/database_lock.hpp"
#include "support/platform_shorthands.hpp"
#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

std::vector<std::string> names_of(const FakePlatform& p) {
  std::vector<std::string> names;
  for (const auto& [name, node] : p.files) names.push_back(name);
  return names;
}

// The mount as the fake models it: what makes the three checks below fail
// where they compare names exactly and files by identity.
TEST(CaseFolding, EachSpellingIsAFileOfItsOwnIdentityOverTheOneStoredFile) {
  FakePlatform p;
  p.fuse_fat_case = true;
  p.put("WP.SYS", bytes_of("stored"));
  const auto stored = p.file_id("WP.SYS"), lower = p.file_id("wp.sys"), mixed = p.file_id("Wp.Sys");
  ASSERT_TRUE(stored && lower && mixed);
  EXPECT_NE(*stored, *lower);
  EXPECT_NE(*lower, *mixed);
  EXPECT_FALSE(p.same_file("wp.sys", "WP.SYS"));
  EXPECT_EQ(p.file_kind("wP.sYs"), FileKind::regular);
  auto written = create_text_file(p, "wp.sys");  // empties the stored file
  ASSERT_TRUE(written);
  ASSERT_TRUE(written->write("through another spelling"));
  ASSERT_TRUE(written->close());
  EXPECT_EQ(p.text("WP.SYS"), "through another spelling");
  EXPECT_EQ(names_of(p), std::vector<std::string>{"WP.SYS"});
  EXPECT_EQ(p.stored_spelling("wp.sys"), "WP.SYS");
  EXPECT_EQ(p.stored_spelling("WP.SYS"), "WP.SYS");
  EXPECT_EQ(p.stored_spelling("WP.DEL"), std::nullopt);
}

// Under any spelling of the path too: the names are compared by the
// directory they lie in (its identity, or its path where each spelling has
// an identity of its own) and their last component, case-blind there.
TEST(CaseFolding, AWorkFileThatIsTheDatabaseUnderAnotherSpellingIsRefused) {
  static const struct {
    std::vector<std::string> parameters;
    const char* stored;    // the database's name in the directory
    const char* clash;     // the work file named
    const char* cwd = "";  // the current directory, where the spelling needs one
  } cases[] = {
      {{"/H", "hroute.fbb"}, "hroute.fbb", "HROUTE.FBB"},
      {{"/H", "Hroute.Fbb"}, "HROUTE.FBB", "HROUTE.FBB"},
      {{"wp.del"}, "wp.del", "wp.DEL"},
      {{"Wp.Del"}, "wp.del", "wp.DEL"},
      {{"WP.DEL"}, "Wp.Del", "Wp.DEL"},
      {{"wp.w00"}, "wp.w00", "wp.W00"},
      {{"wp.w7f"}, "WP.W7F", "WP.W7F"},
      {{"wp.jnl"}, "wp.jnl", "wp.JNL"},
      {{"/X", "wp.idx"}, "wp.idx", "wp.IDX"},
      {{"/L", "/srv/fbb.d/wp.lst"}, "/srv/fbb.d/wp.lst", "/srv/fbb.d/wp.LST"},
      {{"/H", "./hroute.fbb"}, "hroute.fbb", "HROUTE.FBB", "/srv/dir"},
      {{"/H", "/srv/dir/hroute.fbb"}, "hroute.fbb", "HROUTE.FBB", "/srv/dir"},
      {{"/H", "./HROUTE.FBB"}, "hroute.fbb", "HROUTE.FBB", "/srv/dir"},
      {{"/H", "../dir/hroute.fbb"}, "hroute.fbb", "HROUTE.FBB", "/srv/dir"},
      // The run works on the name the directory stores.
      {{"./WP.w00"}, "wp.w00", "./wp.W00", "/srv/dir"},
      {{"/srv/dir/Wp.Del"}, "wp.del", "/srv/dir/wp.DEL", "/srv/dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters.back());
    FakePlatform p(with_record_size(c.parameters));
    p.fuse_fat_case = true;
    p.cwd = c.cwd;
    p.put(c.stored, database(mixed_records()));
    EXPECT_EQ(run(p), 8);
    EXPECT_EQ(p.out, kNoEms + kBannerHeading + opening("4") +
                         lines({"*** ERROR 8: Database name clashes with a work file.", blanks(13) + c.clash}));
    EXPECT_EQ(names_of(p), std::vector<std::string>{c.stored});
    EXPECT_EQ(p.data(c.stored), database(mixed_records()));
    EXPECT_TRUE(p.moves().empty());
  }
}

// The first run holds its lock (here taken as its run takes it) while a
// second run starts under another spelling.
TEST(CaseFolding, ASecondRunUnderAnotherSpellingMeetsTheFirstRunsLock) {
  static const struct {
    const char* first;
    const char* second;
  } cases[] = {{"wp.sys", "Wp.Sys"}, {"WP.SYS", "wp.sys"}, {"wp.sys", "WP.SYS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    FakePlatform p({"--record-size=194", "/H", "/L", "/X", c.second});
    p.fuse_fat_case = true;
    p.put("WP.SYS", database(mixed_records()));
    LockedDatabase first = lock_database(p, c.first);
    EXPECT_EQ(first.path, "WP.SYS");
    const auto before = contents(p);
    EXPECT_EQ(run(p), 9);
    EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.SYS",
                                       blanks(13) + "held by a process this run cannot name"})))
        << p.out;
    EXPECT_EQ(contents(p), before);
    EXPECT_TRUE(p.moves().empty());
    first = {};
    EXPECT_EQ(run(p), 0) << p.out;
  }
}

TEST(CaseFolding, ARunUnderAnotherSpellingWorksAndKeepsTheStoredSpelling) {
  static const struct {
    const char* filespec;
    const char* stored;
    const char* backup;              // the database as it was, corrected
    std::vector<std::string> files;  // every file after the run
  } cases[] = {
      {"wp.sys", "WP.SYS", "WP.W00", {"HROUTE.FBB", "WP.DEL", "WP.IDX", "WP.LST", "WP.SYS", "WP.W00"}},
      {"WP.SYS", "wp.sys", "wp.W00", {"HROUTE.FBB", "wp.DEL", "wp.IDX", "wp.LST", "wp.W00", "wp.sys"}},
      {"/srv/fbb.d/Wp.Sys", "/srv/fbb.d/wp.sys", "/srv/fbb.d/wp.W00",
       {"/srv/fbb.d/wp.DEL", "/srv/fbb.d/wp.IDX", "/srv/fbb.d/wp.LST", "/srv/fbb.d/wp.W00", "/srv/fbb.d/wp.sys",
        "HROUTE.FBB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filespec);
    FakePlatform p({"--record-size=194", "/H", "/L", "/X", c.filespec});
    p.fuse_fat_case = true;
    p.put(c.stored, database(mixed_records()));
    EXPECT_EQ(run(p), 0) << p.out;
    EXPECT_EQ(names_of(p), c.files);
    EXPECT_EQ(callsigns(p.data(c.stored)), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
    EXPECT_EQ(p.data(c.backup), database(mixed_records_corrected()));
  }
}

}  // namespace
}  // namespace quivant::testing
