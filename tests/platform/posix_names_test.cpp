// Whether a directory folds case, as its own entries tell: a FUSE FAT or
// exFAT mount reaches the one stored file by every spelling and lists only
// the stored one; ext4 and tmpfs keep each spelling a file of its own.

#include "platform/posix_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix_platform.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

TEST(PosixNames, TheStoredEntryIsTheOneThatSpellsTheNameWhereBothCasesReachIt) {
  static const struct {
    const char* component;
    bool both_reach;  // the name and its other case both reach a file
    std::vector<std::string> entries;
    std::optional<std::string> stored;
  } cases[] = {
      // Folding: one entry for every spelling.
      {"wp.sys", true, {".", "..", "WP.SYS", "WP.DEL", "HROUTE.FBB"}, "WP.SYS"},
      {"WP.SYS", true, {"WP.SYS"}, "WP.SYS"},
      {"Wp.Sys", true, {"hroute.fbb", "wp.sys"}, "wp.sys"},
      {"hroute.fbb", true, {"WP.SYS", "HROUTE.FBB"}, "HROUTE.FBB"},
      // Not folding: two files, or a name that only one case reaches.
      {"wp.sys", true, {"wp.sys", "WP.SYS"}, std::nullopt},
      {"wp.sys", true, {"WP.SYS", "Wp.Sys"}, std::nullopt},
      {"wp.sys", false, {"wp.sys"}, std::nullopt},
      // Nothing to tell by: no letters, or no entry spells it.
      {"1234.567", true, {"1234.567"}, std::nullopt},
      {"wp.sys", true, {"WPSYS~1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(folded_entry(c.component, c.both_reach, c.entries), c.stored);
  }
  EXPECT_EQ(other_case("wp.Sys1$~"), "WP.sYS1$~");
}

// ext4 and tmpfs keep names apart by case, even where a second file has the
// other spelling.
TEST(PosixNames, ADirectoryThatKeepsCasesApartGivesNoStoredSpelling) {
  char program[] = "quivant";
  char* argv[] = {program, nullptr};
  PosixPlatform platform(1, argv);
  static const struct {
    std::vector<std::string> files;
    const char* name;
  } cases[] = {
      {{"wp.sys"}, "wp.sys"},
      {{"wp.sys"}, "WP.SYS"},
      {{"wp.sys", "WP.SYS"}, "wp.sys"},
      {{"wp.sys", "WP.SYS"}, "WP.SYS"},
      {{"wp.sys", "WP.SYS"}, "Wp.Sys"},
      {{}, "wp.sys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& file : c.files) write_file(dir.file(file), "records");
    EXPECT_EQ(platform.stored_spelling(dir.file(c.name)), std::nullopt);
    EXPECT_EQ(platform.stored_spelling(dir.file("missing") + "/" + c.name), std::nullopt);
  }
}

}  // namespace
}  // namespace quivant::testing
