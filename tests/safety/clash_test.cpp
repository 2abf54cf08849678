// A database that is itself one of the files the run creates, erases or
// renames onto (by its name, or as a hard or symbolic link under a work
// file's name) would be emptied or erased by the run. The run refuses it with
// error 8 naming that work file, before it creates anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

enum class Link { none, hard, symbolic };

struct Clash {
  const char* database;  // as typed on the command line
  const char* switches;
  Link link;             // a second name for the database...
  const char* link_name; // ...called this
  const char* clash;     // the work file reported; nullptr: no clash, the run goes through
};

const Clash kCases[] = {
    {"WP.$$$", "", Link::none, nullptr, "WP.$$$"},
    {"WP.DEL", "", Link::none, nullptr, "WP.DEL"},
    {"WP.W00", "", Link::none, nullptr, "WP.W00"},
    {"WP.W7F", "", Link::none, nullptr, "WP.W7F"},
    {"WP.WFF", "", Link::none, nullptr, "WP.WFF"},
    {"WP.LST", "/L ", Link::none, nullptr, "WP.LST"},
    {"WP.IDX", "/X ", Link::none, nullptr, "WP.IDX"},
    {"HROUTE.FBB", "/H ", Link::none, nullptr, "HROUTE.FBB"},
    {"db/WP.DEL", "", Link::none, nullptr, "db/WP.DEL"},
    {"WP.JNL", "", Link::none, nullptr, "WP.JNL"},
    {"WP.W$$", "", Link::none, nullptr, "WP.W$$"},
    {"WP.SYS", "", Link::hard, "WP.JNL", "WP.JNL"},
    {"WP.SYS", "", Link::hard, "WP.W05", "WP.W05"},
    {"WP.SYS", "", Link::hard, "WP.DEL", "WP.DEL"},
    {"WP.SYS", "", Link::symbolic, "WP.$$$", "WP.$$$"},
    {"WP.SYS", "", Link::symbolic, "WP.WFF", "WP.WFF"},
    {"WP.SYS", "/H /L /X ", Link::symbolic, "HROUTE.FBB", "HROUTE.FBB"},
    {"db/WP.SYS", "/L ", Link::symbolic, "db/WP.LST", "db/WP.LST"},
    // Names of files that this run does not create are no clash.
    {"WP.LST", "", Link::none, nullptr, nullptr},
    {"WP.IDX", "/L ", Link::none, nullptr, nullptr},
    {"HROUTE.FBB", "", Link::none, nullptr, nullptr},
    {"WP.SYS", "", Link::symbolic, "WP.LST", nullptr},
    {"WP.SYS", "/H ", Link::hard, "WP.OLD", nullptr},
};

// Every name in the directory tree, symbolic links not followed.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(e.path(), dir).string() + (e.is_symlink() ? " (link)" : ""));
  return names;
}

TEST(NameClash, ADatabaseNamedLikeAWorkFileIsRefusedBeforeAnythingIsCreated) {
  const auto records = database({Rec::station("QB7XYZ"), Rec::station("QA1XYZ"), Rec().call("bad").a_home("X.Y.ZZZ")});
  const std::string db(records.begin(), records.end());

  for (const Clash& c : kCases) {
    SCOPED_TRACE(std::string(c.switches) + c.database + (c.link_name ? std::string(" and ") + c.link_name : ""));
    TempDir dir;
    fs::create_directory(dir.path() / "db");
    write_file(dir.file(c.database), db);
    if (c.link == Link::hard) fs::create_hard_link(dir.file(c.database), dir.file(c.link_name));
    if (c.link == Link::symbolic) fs::create_symlink(fs::path(c.database).filename(), dir.file(c.link_name));
    const auto before = names_in(dir.path());

    std::string out;
    const std::string command = std::string("'") + QUIVANT_BINARY + "' " + c.switches + "'" + c.database + "'";
    const int code = run_in(dir.path(), command, out);

    if (!c.clash) {
      EXPECT_EQ(code, 0) << out;
      EXPECT_TRUE(out.ends_with("Done.\r\n\r\n")) << out;
      continue;
    }
    EXPECT_EQ(code, 8) << out;
    EXPECT_NE(out.find("There is sufficient conventional RAM to sort "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(std::string("*** ERROR 8: Database name clashes with a work file.\r\n") +
                              std::string(13, ' ') + c.clash + "\r\n"))
        << out;
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_file(dir.file(c.database)), db);
  }
}

// Where names compare without regard to case, a database typed in small
// letters still is the work file of the same name in capitals.
TEST(NameClash, NamesThatDifferOnlyInCaseClashWhereTheFileSystemFoldsCase) {
  FakePlatform p({"--record-size=194", "wp.w0a"});
  p.fold_case = true;
  p.put("wp.w0a", database({Rec::station("QB7XYZ")}));
  EXPECT_EQ(run(p), 8);
  EXPECT_TRUE(p.out.ends_with("*** ERROR 8: Database name clashes with a work file.\r\n"
                              "             wp.W0A\r\n"))
      << p.out;
  EXPECT_EQ(p.files.size(), 1u);
}

// The database's directory is listed once and only the work files it holds
// are looked up; where it cannot be listed every name is looked up. Either
// way a second name of the database among the work files is found, and a
// database whose directory holds none of them goes through.
TEST(NameClash, SecondNamesAreFoundWithAndWithoutTheDirectoryListing) {
  struct Case {
    const char* database;
    const char* second_name;  // a hard link to the database; nullptr for none
    int code;
  };
  const Case cases[] = {
      {"WP.SYS", "WP.W05", 8}, {"db/WP.SYS", "db/WP.WFF", 8}, {"db/WP.SYS", "db/wp.w05", 0},
      {"WP.SYS", nullptr, 0},  {"db/WP.SYS", nullptr, 0},
  };
  for (const bool listing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.database) + " " + (c.second_name ? c.second_name : "-") + (listing ? "" : " unlisted"));
      FakePlatform p({"--record-size=194", c.database});
      p.lists_directories = listing;
      p.put(c.database, database({Rec::station("QB7XYZ")}));
      if (c.second_name) {
        ASSERT_EQ(p.link(c.database, c.second_name), LinkResult::done);
      }
      EXPECT_EQ(run(p), c.code) << p.out;
      if (c.code == 8) {
        EXPECT_TRUE(p.out.ends_with(std::string(13, ' ') + c.second_name + "\r\n")) << p.out;
      }
    }
  }
}

}  // namespace
}  // namespace quivant::testing
