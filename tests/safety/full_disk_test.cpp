// The real program on a full disk: an output file made a symbolic link to
// /dev/full, where every write fails. The run stops with error 101 naming that
// file, and the database is left exactly as it was.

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

// Stations whose home addresses are already clean, and one unusable callsign
// so that the erased-records file is written: the passes correct nothing in
// place, so the database must come out byte for byte as it went in.
std::string clean_database(int stations) {
  std::vector<Rec> records;
  for (int i = 0; i < stations; ++i) {
    const std::string digits = std::to_string(1000 + i);
    records.push_back(Rec::station("QA" + digits).name("Jean").a_zip("75-001"));
  }
  records.push_back(Rec().call("bad").a_home("BAD.#32.ZZZ.EU"));
  const auto bytes = database(records);
  return {bytes.begin(), bytes.end()};
}

struct FullFile {
  const char* file;
  const char* switches;
  int stations;  // 3: the failure shows when the file is flushed at the end;
                 // 1200: the buffer fills and the failure shows during the pass
};

const FullFile kCases[] = {
    {"WP.$$$", "", 3},          {"WP.$$$", "", 1200},
    {"WP.LST", "/L ", 3},       {"WP.LST", "/L ", 1200},
    {"WP.DEL", "", 3},
    {"WP.IDX", "/X ", 3},
    {"HROUTE.FBB", "/H ", 3},   {"HROUTE.FBB", "/H ", 1200},
};

TEST(FullDisk, AFullOutputFileStopsTheRunAndLeavesTheDatabaseAsItWas) {
  struct stat device;
  if (::stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) GTEST_SKIP() << "no /dev/full";

  for (const FullFile& c : kCases) {
    SCOPED_TRACE(std::string(c.switches) + c.file + " with " + std::to_string(c.stations) + " stations");
    TempDir dir;
    const std::string db = clean_database(c.stations);
    write_file(dir.file("WP.SYS"), db);
    // Should the program ever give the device the database's permissions
    // (it must not follow the link), these would do it no harm.
    fs::permissions(dir.file("WP.SYS"), static_cast<fs::perms>(device.st_mode & 07777));
    fs::create_symlink("/dev/full", dir.file(c.file));

    std::string out;
    const int code = run_in(dir.path(), std::string("'") + QUIVANT_BINARY + "' " + c.switches + "WP.SYS", out);

    EXPECT_EQ(code, 101) << out;
    EXPECT_TRUE(out.ends_with(std::string("*** ERROR 101: Disk write error.\r\n") + std::string(13, ' ') + c.file +
                              "\r\n"))
        << out;
    EXPECT_EQ(out.find("Done."), std::string::npos) << out;
    EXPECT_EQ(read_file(dir.file("WP.SYS")), db);
    EXPECT_FALSE(fs::exists(dir.file("WP.W00")));
    EXPECT_TRUE(fs::is_symlink(dir.file(c.file)));

    struct stat after;
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_EQ(after.st_mode, device.st_mode);
    EXPECT_EQ(after.st_uid, device.st_uid);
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
}

}  // namespace
}  // namespace quivant::testing
