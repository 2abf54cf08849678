// The built program on the real file system, in temporary directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "driver_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Both conversions copy byte for byte with an explicit length, so zero bytes inside a record
// survive the trip through a string. That lets a test write a database as text and later compare
// the file directly with what database() builds.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<std::uint8_t> file_bytes(const std::string& name) { return bytes_of(read_file(name)); }

// The names in `dir`, sorted.
std::vector<std::string> listing_of(const fs::path& dir) {
  // Every entry counts, subdirectories included, so a directory planted under a work file's name
  // shows up too. Directory iteration has no defined order; without the sort, comparisons with
  // literal lists would fail at random. '$' sorts before letters, so WP.$$$ precedes WP.DEL.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The program's path is quoted so that blanks in it do not split it. The arguments go in bare,
// which lets one string carry several switches, but a path among them must hold no blanks.
int quivant(const fs::path& dir, const std::string& arguments, std::string& out) {
  return run_in(dir, cat({"'", QUIVANT_BINARY, "' ", arguments}), out);
}

// The capacity of this machine's memory, replaced by "N".
std::string without_capacity(const std::string& out) {
  // Only the number varies between machines: "RAM to sort 999984 records." becomes "RAM to sort N
  // records.", which is what opening("4", "N") produces. The words on both sides are part of the
  // match, so the database's own record count stays and is still checked.
  static const std::regex capacity("(conventional RAM to sort )-?[0-9]+( records\\.)");
  return std::regex_replace(out, capacity, "$1N$2");
}

// The local date on this side of a run, YYYY-MM-DD.
std::string date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Ten characters and the terminating zero fit for a four-digit year.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// The listing's heading, dated the day the run began or the day it ended: a
// run across midnight may take either.
void expect_listing_heading(const std::string& listing, const std::string& before, const std::string& after) {
  // The whole listing must equal the heading, so a listing with any record line fails. With before
  // 2026-12-22 and after 2026-12-23, either date passes; a mismatch is reported against the
  // earlier one.
  if (after != before && listing == listing_heading_for(after)) return;
  EXPECT_EQ(listing, listing_heading_for(before)) << "nor dated " << after;
}

// The callsigns of mixed_records() after a run: three in order, the unusable fourth gone to
// WP.DEL.
const std::vector<std::string> kSorted = {"QA1XYZ", "QB7ZZ", "QC3ABC"};

// The word struct is needed because the function stat hides the type of the same name. A failed
// call is reported but does not end the test; the caller then gets zeros.
struct stat stat_of(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
  return st;
}

TEST(EndToEnd, NormalRunSortsAndKeepsTheCleanedOriginalAsGenerationZero) {
  TempDir dir;
  write_file(dir.file("WP.SYS"), as_text(database(mixed_records())));
  std::string out;
  EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 0);
  EXPECT_EQ(without_capacity(out),
            kNoEms + kBannerHeading + opening("4", "N") +
                lines({"Creating index to database.", " 4", "", "Checking the HomeBBS fields:", " 1", "",
                       "Sorting database - transferring records:", " 4", "Renaming files.", "Done.", ""}));
  // No WP.$$$ remains: the sorted copy has taken the database's name.
  EXPECT_EQ(listing_of(dir.path()), (std::vector<std::string>{"WP.DEL", "WP.SYS", "WP.W00"}));
  const auto sorted = file_bytes(dir.file("WP.SYS"));
  EXPECT_EQ(callsigns(sorted), kSorted);
  // Corrections are written into the old file before it is renamed, so generation zero holds the
  // corrected records, still unsorted and still with "bad" among them.
  EXPECT_EQ(file_bytes(dir.file("WP.W00")), database(mixed_records_corrected()));
  EXPECT_EQ(callsigns(file_bytes(dir.file("WP.DEL"))), (std::vector<std::string>{"BAD"}));

  // The next run finds nothing to erase and moves the generation up.
  EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 0);
  EXPECT_EQ(listing_of(dir.path()), (std::vector<std::string>{"WP.DEL", "WP.SYS", "WP.W00", "WP.W01"}));
  EXPECT_EQ(file_bytes(dir.file("WP.W01")), database(mixed_records_corrected()));
  // The sorted file needed no correction, so it becomes generation zero byte for byte.
  EXPECT_EQ(file_bytes(dir.file("WP.W00")), sorted);
  EXPECT_EQ(callsigns(file_bytes(dir.file("WP.DEL"))), (std::vector<std::string>{"BAD"}));
}

TEST(EndToEnd, ErasedRecordsAreAppendedToThoseOfEarlierRuns) {
  TempDir dir;
  write_file(dir.file("WP.SYS"), as_text(database(mixed_records())));
  // Lower-case callsigns show that old entries are kept as they are: only the record this run
  // erases arrives in capitals, sixth after the five.
  const std::vector<Rec> earlier = {Rec().call("a"), Rec().call("b"), Rec().call("c"), Rec().call("d"),
                                    Rec().call("e")};
  write_file(dir.file("WP.DEL"), as_text(database(earlier)));
  std::string out;
  EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 0);
  EXPECT_EQ(callsigns(file_bytes(dir.file("WP.DEL"))), (std::vector<std::string>{"a", "b", "c", "d", "e", "BAD"}));
}

TEST(EndToEnd, AbsolutePathPutsWorkFilesBesideTheDatabaseAndHrouteHere) {
  // Separate directories tell files placed beside the database from files placed in the working
  // directory.
  TempDir data, here;
  write_file(data.file("WP.SYS"), as_text(database(mixed_records())));
  std::string out;
  EXPECT_EQ(quivant(here.path(), "/H /L /X " + data.file("WP.SYS"), out), 0) << out;
  EXPECT_EQ(listing_of(data.path()),
            (std::vector<std::string>{"WP.DEL", "WP.IDX", "WP.LST", "WP.SYS", "WP.W00"}));
  EXPECT_EQ(listing_of(here.path()), std::vector<std::string>{"HROUTE.FBB"});
  EXPECT_EQ(callsigns(file_bytes(data.file("WP.SYS"))), kSorted);
}

TEST(EndToEnd, DatabaseThatCannotBeOpenedIsNotFound) {
  static const struct {
    const char* what;
    bool directory;
    const char* reason;  // the system's, on the third line
  } cases[] = {{"missing", false, "No such file or directory"}, {"a directory", true, "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.directory) fs::create_directory(dir.file("WP.SYS"));
    std::string out;
    EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 1);
    // The 13 blanks match the width of "*** ERROR 1: ", so the details line up under the message.
    EXPECT_EQ(out, kNoEms + kBannerHeading +
                       lines({"Initialising.", "*** ERROR 1: White Pages database not found.",
                              blanks(13) + "WP.SYS", blanks(13) + c.reason}));
    EXPECT_EQ(listing_of(dir.path()), c.directory ? std::vector<std::string>{"WP.SYS"} : std::vector<std::string>{});
  }
}

TEST(EndToEnd, ReadOnlyDatabaseIsNotFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens a read-only file for writing";
  TempDir dir;
  const auto db = database(mixed_records());
  write_file(dir.file("WP.SYS"), as_text(db));
  ::chmod(dir.file("WP.SYS").c_str(), 0444);
  std::string out;
  EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 1);
  EXPECT_NE(out.find("*** ERROR 1: White Pages database not found.\r\n"), std::string::npos);
  EXPECT_EQ(listing_of(dir.path()), std::vector<std::string>{"WP.SYS"});
  // Unchanged bytes also mean that the lower-case home field was not corrected before the stop.
  EXPECT_EQ(file_bytes(dir.file("WP.SYS")), db);
}

TEST(EndToEnd, DatabaseKeepsItsModeAndGenerationZeroIsTheOldFile) {
  // The trace prints the mode in decimal: 384 for 0600, 416 for 0640.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string db = dir.file("WP.SYS");
    write_file(db, as_text(database(mixed_records())));
    ASSERT_EQ(::chmod(db.c_str(), mode), 0);
    const struct stat before = stat_of(db);
    std::string out;
    EXPECT_EQ(quivant(dir.path(), "WP.SYS", out), 0);
    const struct stat after = stat_of(db), w00 = stat_of(dir.file("WP.W00")), del = stat_of(dir.file("WP.DEL"));
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(del.st_mode & 07777, mode);  // created by this run
    // The inodes show which file is which: WP.SYS is now a new file, and WP.W00 is the old one
    // under another name, not a copy.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(w00.st_ino, before.st_ino);
    EXPECT_EQ(w00.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

TEST(EndToEnd, StopAfterTheListingIsCreatedLeavesItsHeadingOnDisk) {
  TempDir dir;
  write_file(dir.file("WP.SYS"), as_text(database(mixed_records())));
  // A directory under the name makes creation fail even for root, unlike a permission bit.
  fs::create_directory(dir.file("HROUTE.FBB"));
  std::string out;
  const std::string before = date_now();
  EXPECT_EQ(quivant(dir.path(), "/L /H WP.SYS", out), 5);
  const std::string after = date_now();
  EXPECT_EQ(without_capacity(out), kNoEms + kBannerHeading + opening("4", "N") +
                                       lines({"*** ERROR 5: Can't create HROUTE.FBB", blanks(13) + "Is a directory"}));
  expect_listing_heading(read_file(dir.file("WP.LST")), before, after);
  EXPECT_EQ(read_file(dir.file("WP.$$$")), "");
  // The stop comes before the build pass, so not even the corrections have been made.
  EXPECT_EQ(file_bytes(dir.file("WP.SYS")), database(mixed_records()));
}

TEST(EndToEnd, StopOnTheErasedRecordsFileLeavesTheCorrectionsOnDisk) {
  TempDir dir;
  write_file(dir.file("WP.SYS"), as_text(database(mixed_records())));
  fs::create_directory(dir.file("WP.DEL"));
  std::string out;
  const std::string before = date_now();
  EXPECT_EQ(quivant(dir.path(), "/L WP.SYS", out), 6);
  const std::string after = date_now();
  EXPECT_EQ(without_capacity(out),
            kNoEms + kBannerHeading + opening("4", "N") +
                lines({"Creating index to database.", " 4", "", "Checking the HomeBBS fields:", " 1", "",
                       "*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.DEL",
                       blanks(13) + "Is a directory"}));
  // Here the stop comes after the build and home BBS passes but before the transfer: the database
  // is corrected in place, while the listing has only its heading.
  EXPECT_EQ(file_bytes(dir.file("WP.SYS")), database(mixed_records_corrected()));
  expect_listing_heading(read_file(dir.file("WP.LST")), before, after);
  // WP.$$$ stays behind, and without a WP.W00 no rename has taken place.
  EXPECT_EQ(listing_of(dir.path()), (std::vector<std::string>{"WP.$$$", "WP.DEL", "WP.LST", "WP.SYS"}));
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// A repair copies the home fields of its home BBS as the file holds them at
// that moment of the walk: when the home BBS was itself repaired just
// before, the repaired fields. (The real files read records by number beside
// their buffer; a record read through the buffer after its repair would be
// the one from before.)
TEST(EndToEnd, RepairFromAHomeBbsRepairedBeforeCopiesTheRepairedFields) {
  TempDir dir;
  // A chain: QC1DD names QA1HH, which names KB7ZZ. QA1HH is repaired first and gets the full
  // address; a stale read of it would give QC1DD the bare "KB7ZZ".
  write_file(dir.file("WP.SYS"), as_text(database({Rec::station("KB7ZZ"), Rec().call("QA1HH").a_home("KB7ZZ"),
                                                   Rec().call("QC1DD").a_home("QA1HH")})));
  std::string out;
  ASSERT_EQ(quivant(dir.path(), "WP.SYS", out), 0) << out;
  const auto sorted = file_bytes(dir.file("WP.SYS"));
  // Must hold before the loop, which reads three records by number.
  ASSERT_EQ(callsigns(sorted), (std::vector<std::string>{"KB7ZZ", "QA1HH", "QC1DD"}));
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(record_at(sorted, n).A_HOME.view(), "KB7ZZ.#32.ZZZ.EU") << n;
}

}  // namespace
}  // namespace quivant::testing
