// The real program on a full disk. The disk is made full for the run with a
// file size limit of 512 bytes (the shell's ulimit -f 1): every write that
// would make a file larger fails as a full disk does. Each case is built so
// that the file named is the first to grow past the limit. The run stops with
// error 101 naming that file and the system's reason, and the database is
// left exactly as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/record_builder.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Stations whose home addresses are already clean, and unusable callsigns
// so that the erased-records file is written: the passes correct nothing in
// place, so the database must come out byte for byte as it went in.
std::string clean_database(int stations, int erased = 1) {
  std::vector<Rec> records;
  for (int i = 0; i < stations; ++i) {
    const std::string digits = std::to_string(1000 + i);
    records.push_back(Rec::station("QA" + digits).name("Jean").a_zip("75-001"));
  }
  for (int i = 0; i < erased; ++i) records.push_back(Rec().call("bad").a_home("BAD.#32.ZZZ.EU"));
  const auto bytes = database(records);
  return {bytes.begin(), bytes.end()};
}

struct FullFile {
  const char* file;
  const char* switches;
  int stations;  // 1200: the record window fills and the failure shows during the pass
  int erased;
};

// The files are closed in the order listing, prefix index, HROUTE file, new
// database, erased records; the sizes make the named one the first past 512 bytes.
const FullFile kCases[] = {
    {"WP.$$$", "", 3, 1},          // 582 bytes at the final sync
    {"WP.$$$", "", 1200, 1},       // the first window of 512 records
    {"WP.LST", "/L ", 6, 1},       // about 700 bytes, closed first
    {"WP.IDX", "/X ", 10, 1},      // one summary page of ten prefixes
    {"HROUTE.FBB", "/H ", 25, 1},  // 25 lines of about 24 bytes
    {"WP.DEL", "", 1, 3},          // 194 bytes kept, 582 erased
};

TEST(FullDisk, AFullOutputFileStopsTheRunAndLeavesTheDatabaseAsItWas) {
  for (const FullFile& c : kCases) {
    SCOPED_TRACE(std::string(c.switches) + c.file + " with " + std::to_string(c.stations) + " stations");
    TempDir dir;
    const std::string db = clean_database(c.stations, c.erased);
    write_file(dir.file("WP.SYS"), db);
    const auto old_del = clean_database(0, 2);
    if (std::string(c.file) == "WP.DEL") write_file(dir.file("WP.DEL"), old_del.substr(0, 194));

    std::string out;
    const int code = run_in(dir.path(), std::string("trap '' XFSZ; ulimit -f 1; exec '") + QUIVANT_BINARY + "' " +
                                             c.switches + "WP.SYS",
                            out);

    EXPECT_EQ(code, 101) << out;
    EXPECT_TRUE(out.ends_with(std::string("*** ERROR 101: Disk write error.\r\n") + std::string(13, ' ') + c.file +
                              "\r\n" + std::string(13, ' ') + "File too large\r\n"))
        << out;
    EXPECT_EQ(out.find("Done."), std::string::npos) << out;
    EXPECT_EQ(read_file(dir.file("WP.SYS")), db);
    EXPECT_FALSE(fs::exists(dir.file("WP.W00")));
    // What the run appended to the erased records is taken back.
    if (fs::exists(dir.file("WP.DEL"))) {
      EXPECT_LE(fs::file_size(dir.file("WP.DEL")), 194u);
    }
  }
}

// The new database gets the database's owner and permissions, but not through
// a symbolic link: the file at its end belongs to someone else.
TEST(FullDisk, AWorkFileLinkedElsewhereKeepsItsTargetsPermissions) {
  TempDir dir;
  fs::create_directory(dir.path() / "elsewhere");
  write_file(dir.file("elsewhere/target"), "");
  fs::permissions(dir.file("elsewhere/target"), fs::perms::owner_read | fs::perms::owner_write);
  write_file(dir.file("WP.SYS"), clean_database(3));
  fs::permissions(dir.file("WP.SYS"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("elsewhere/target", dir.file("WP.$$$"));

  std::string out;
  ASSERT_EQ(run_in(dir.path(), std::string("'") + QUIVANT_BINARY + "' WP.SYS", out), 0) << out;
  EXPECT_EQ(fs::status(dir.file("elsewhere/target")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The link's name was removed, not written through.
  EXPECT_EQ(read_file(dir.file("elsewhere/target")), "");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("WP.SYS"))));
}

}  // namespace
}  // namespace quivant::testing
