// The real program on a full disk. The disk is made full for the run with a
// file size limit of 512 bytes (the shell's ulimit -f 1): every write that
// would make a file larger fails as a full disk does. Each case is built so
// that the file named is the first to grow past the limit: the records go to
// the new database and the erased records as the transfer pass makes them,
// the listing when it is closed. HROUTE.FBB, which is written in the current
// directory, is run in a full file system of its own. The run stops with
// error 101 naming that file and the system's reason, and the database is
// left exactly as it was. (The prefix summary, which can never outgrow the
// new database, is filled up on the fake platform, with the other files.)

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Stations whose home addresses are already clean, and unusable callsigns
// so that the erased-records file is written: the passes correct nothing in
// place, so the database must come out byte for byte as it went in. The
// long home addresses make long listing rows.
std::string clean_database(int stations, int erased) {
  std::vector<Rec> records;
  for (int i = 0; i < stations; ++i) {
    const std::string call = "QA" + std::to_string(1000 + i);
    records.push_back(Rec().call(call).name("Jean").a_zip("75-001").a_home(call + ".#NORD.#PARIS.#IDF.FRA.EURO"));
  }
  for (int i = 0; i < erased; ++i) records.push_back(Rec().call("bad").a_home("BAD.#NORD.#PARIS.#IDF.FRA.EURO.WORLD"));
  const auto bytes = database(records);
  return {bytes.begin(), bytes.end()};
}

struct FullFile {
  const char* file;
  const char* switches;
  int stations;  // 1200: the failure shows in the first slice of the pass
  int erased;
};

const FullFile kCases[] = {
    {"WP.$$$", "", 3, 1},     // 582 bytes
    {"WP.$$$", "", 1200, 1},  // the first slice of records
    {"WP.DEL", "", 1, 3},     // 194 bytes kept, 582 erased
    {"WP.LST", "/L ", 2, 2},  // four rows of 94 bytes and the heading; 388 bytes kept, 388 erased
};

void expect_full_disk_stop(const std::string& out, int code, const std::string& file, const std::string& reason) {
  EXPECT_EQ(code, 101) << out;
  EXPECT_TRUE(out.ends_with(std::string("*** ERROR 101: Disk write error.\r\n") + std::string(13, ' ') + file +
                            "\r\n" + std::string(13, ' ') + reason + "\r\n"))
      << out;
  EXPECT_EQ(out.find("Done."), std::string::npos) << out;
}

TEST(FullDisk, AFullOutputFileStopsTheRunAndLeavesTheDatabaseAsItWas) {
  for (const FullFile& c : kCases) {
    SCOPED_TRACE(std::string(c.switches) + c.file + " with " + std::to_string(c.stations) + " stations");
    TempDir dir;
    const std::string db = clean_database(c.stations, c.erased);
    write_file(dir.file("WP.SYS"), db);

    std::string out;
    // Most of the records have callsigns no station has: the size is given.
    const int code = run_in(dir.path(), std::string("trap '' XFSZ; ulimit -f 1; exec '") + QUIVANT_BINARY +
                                             "' --record-size=194 " + c.switches + "WP.SYS",
                            out);
    expect_full_disk_stop(out, code, c.file, "File too large");
    EXPECT_EQ(read_file(dir.file("WP.SYS")), db);
    EXPECT_FALSE(fs::exists(dir.file("WP.W00")));
    // What the run appended to the erased records is taken back.
    if (fs::exists(dir.file("WP.DEL"))) {
      EXPECT_EQ(fs::file_size(dir.file("WP.DEL")), 0u);
    }
  }
}

// HROUTE.FBB in a current directory whose file system is full. Needs the
// right to mount a small file system (root); skipped without it.
TEST(FullDisk, AFullCurrentDirectoryStopsTheRunOnTheHrouteFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "board");
  fs::create_directory(dir.path() / "here");
  const std::string here = dir.file("here");
  if (::geteuid() != 0 || ::mount("tmpfs", here.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  // Take every page of it.
  std::string out;
  (void)run_in(here, "dd if=/dev/zero of=filler bs=4096 count=64 2>/dev/null", out);
  const std::string db = clean_database(3, 1);
  write_file(dir.file("board/WP.SYS"), db);
  const int code = run_in(here, std::string("'") + QUIVANT_BINARY + "' /H '" + dir.file("board/WP.SYS") + "'", out);
  ::umount(here.c_str());
  expect_full_disk_stop(out, code, "HROUTE.FBB", "No space left on device");
  EXPECT_EQ(read_file(dir.file("board/WP.SYS")), db);
  EXPECT_FALSE(fs::exists(dir.file("board/WP.W00")));
}

// Every output file, the prefix summary among them, on the fake platform:
// a write or flush that finds the disk full.
TEST(FullDisk, EveryOutputFileFullOnTheFake) {
  static const char* const files[] = {"WP.$$$", "WP.DEL", "WP.LST", "WP.IDX", "HROUTE.FBB"};
  for (const char* file : files) {
    for (const Op op : {Op::write, Op::flush}) {
      SCOPED_TRACE(std::string(op_name(op)) + " of " + file);
      FakePlatform p({"--record-size=194", "/H", "/L", "/X", "WP.SYS"});
      const std::string db = clean_database(3, 1);
      p.put("WP.SYS", {db.begin(), db.end()});
      p.faults.push_back(Fault{op, 1, file, 0, "No space left on device"});
      const int code = run(p);
      if (p.count(op, file) == 0) continue;  // this file is never flushed by itself
      expect_full_disk_stop(p.out, code, file, "No space left on device");
      EXPECT_EQ(p.data("WP.SYS"), std::vector<std::uint8_t>(db.begin(), db.end()));
      EXPECT_FALSE(p.exists("WP.W00"));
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
  write_file(dir.file("WP.SYS"), clean_database(3, 1));
  fs::permissions(dir.file("WP.SYS"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("elsewhere/target", dir.file("WP.$$$"));

  std::string out;
  ASSERT_EQ(run_in(dir.path(), std::string("'") + QUIVANT_BINARY + "' WP.SYS", out), 0) << out;
  EXPECT_EQ(fs::status(dir.file("elsewhere/target")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The link's name was removed, not written through.
  EXPECT_EQ(read_file(dir.file("elsewhere/target")), "");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("WP.SYS"))));
}

// On a full disk the new database's records may fail to reach the disk in
// the background before the erased records' write fails: the first failure
// is the one named.
TEST(FullDisk, AFailedBackgroundPersistIsNamedBeforeALaterFailure) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.persist_failures["WP.$$$"] = "No space left on device";
  p.faults.push_back(Fault{Op::write, 1, "WP.DEL", 0, "No space left on device"});
  EXPECT_EQ(run(p), 101);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 101: Disk write error.", blanks(13) + "WP.$$$",
                                     blanks(13) + "No space left on device"})))
      << p.out;
}

}  // namespace
}  // namespace quivant::testing
