// The run from the start-up checks to "Done.": the start-up stops and
// warnings, the capacity reckoning and check, and the console of whole runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// The console of a run without switches over mixed_records(), after its EMS line.
std::string mixed_run_after_ems() {
  // The leading line break is the blank line between the EMS line and the banner. The transfer
  // count stays at 4 although one of the four records ends up in the erased records file, so it
  // counts records handled, not records kept.
  return "\r\n" + kBannerHeading + opening("4") +
         lines({"Creating index to database.", " 4", "", "Checking the HomeBBS fields:", " 1", "",
                "Sorting database - transferring records:", " 4", "Renaming files.", "Done.", ""});
}

TEST(RunSequence, NormalRunPrintsEveryPhaseInOrder) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(p.out, "*** WARNING: No EMS driver loaded.\r\n" + mixed_run_after_ems());
}

// An empty database is neither an error nor a shortcut: each phase still prints its line with a
// count of 0, and the replacement still takes place.
TEST(RunSequence, EmptyDatabaseRunsThroughEveryPhase) {
  FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
  p.put("WP.SYS", {});
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(p.out, kNoEms + kBannerHeading + opening("0") +
                       lines({"Creating index to database.", " 0", "", "Checking the HomeBBS fields:", " 0", "",
                              "Sorting database - transferring records:", " 0", "Renaming files.", "Done.", ""}));
  // The closing lines follow the heading directly.
  EXPECT_EQ(p.text("WP.LST"), kListingHeading + "\r\nFinished.\r\n");
  EXPECT_TRUE(p.data("WP.SYS").empty());
  // The empty old database is rotated to generation zero like a full one.
  EXPECT_TRUE(p.exists("WP.W00"));
}

// One set of start-up results fed to the fake. An overlay result of 0 means the name worked; any
// other value, positive or negative, means it failed.
struct StartUpCase {
  const char* what;
  int version;
  int overlay_first;
  int overlay_second;
  EmsResult ems;
  int exit_code;
  // The whole console for a stop; the first line (before mixed_run_after_ems) otherwise.
  std::string console;
  // The names tried, in order: none if the version check stops the run first, one if the program
  // itself holds the overlays, two if the second name was needed.
  std::vector<std::string> overlay_names;
};

TEST(RunSequence, StartUpChecksStopOrWarnAsTheirResultsSay) {
  const std::string exe = "C:\\UTIL\\QUIVANT.EXE", ovr = "C:\\UTIL\\QUIVANT.OVR";
  // The order of the checks shows in the rows where several fail: "version 0" also has failing
  // overlays and an EMS I/O error, yet ends with 255 and no overlay name tried. The overlay stop
  // prints error 200 but exits with 99, while the other stops exit with the number they print.
  const StartUpCase cases[] = {
      {"version 2", 2, 0, 0, EmsResult::ok, 255,
       "*** ERROR 255: Incorrect DOS version.\r\n" + blanks(15) + "This program requires MS-DOS v3.00 or later.\r\n",
       {}},
      {"version 0", 0, 1, 1, EmsResult::io_error, 255,
       "*** ERROR 255: Incorrect DOS version.\r\n" + blanks(15) + "This program requires MS-DOS v3.00 or later.\r\n",
       {}},
      {"neither overlay name", 7, 1, 1, EmsResult::ok, 99, "*** ERROR 200: Can't initialise overlay manager.\r\n",
       {exe, ovr}},
      {"negative overlay results", 3, -1, -3, EmsResult::ok, 99,
       "*** ERROR 200: Can't initialise overlay manager.\r\n", {exe, ovr}},
      {"EMS I/O error", 7, 0, 0, EmsResult::io_error, 201, "*** ERROR 201: Overlay file I/O error.\r\n", {exe}},
      {"version 3, overlays in the program", 3, 0, 1, EmsResult::no_driver, 0, "*** WARNING: No EMS driver loaded.",
       {exe}},
      {"overlay file beside the program", 7, 5, 0, EmsResult::no_driver, 0, "*** WARNING: No EMS driver loaded.",
       {exe, ovr}},
      {"no EMS memory", 7, 0, 0, EmsResult::no_memory, 0, "*** WARNING: No EMS memory available.", {exe}},
      {"EMS in use", 7, 0, 0, EmsResult::ok, 0, "Using EMS memory for faster program execution.", {exe}},
  };
  for (const StartUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    p.version = c.version;
    p.overlay_result_first = c.overlay_first;
    p.overlay_result_second = c.overlay_second;
    p.ems = c.ems;
    EXPECT_EQ(run(p), c.exit_code);
    EXPECT_EQ(p.overlay_names, c.overlay_names);
    // An EMS result that does not stop the run changes only the first console line; the rest must
    // match the normal run exactly.
    if (c.exit_code == 0) {
      EXPECT_EQ(p.out, c.console + "\r\n" + mixed_run_after_ems());
    } else {
      EXPECT_EQ(p.out, c.console);
      // A start-up stop comes before the database is touched: nothing opened, nothing created, and
      // the one file still byte for byte as it was put.
      EXPECT_EQ(p.count(Op::open), 0);
      EXPECT_EQ(p.count(Op::create), 0);
      EXPECT_EQ(p.files.size(), 1u);
      EXPECT_EQ(p.data("WP.SYS"), database(mixed_records()));
    }
  }
}

// The last three characters are replaced whether or not a dot stands before them, so "quivant"
// loses "ant" and becomes "quivOVR".
TEST(RunSequence, SecondOverlayNameReplacesTheLastThreeCharactersByOVR) {
  static const struct {
    const char* program;
    const char* second;
  } cases[] = {
      {"C:\\UTIL\\QUIVANT.EXE", "C:\\UTIL\\QUIVANT.OVR"},
      {"QUIVANT.COM", "QUIVANT.OVR"},
      {"/usr/local/bin/quivant", "/usr/local/bin/quivOVR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    FakePlatform p({}, c.program);
    // Both results are nonzero, so the run must go on to the second name and then stop with 99; no
    // database is needed to see both names.
    p.overlay_result_first = 2;
    p.overlay_result_second = 2;
    EXPECT_EQ(run(p), 99);
    EXPECT_EQ(p.overlay_names, (std::vector<std::string>{c.program, c.second}));
  }
}

// The capacity is kept as the text the console shows, since it can be negative.
struct CapacityCase {
  std::int32_t heap;
  std::size_t records;
  const char* capacity;
  int exit_code;
};

// Worked through: 319 free bytes give 63 div 16 = 3, so four records are refused. With 100 bytes,
// -156 div 16 gives -9, and even 0 records exceed that; with 241 bytes the result is 0, which an
// empty database still fits.
TEST(RunSequence, CapacityIsFreeBytesLess256Over16AndMustHoldEveryRecord) {
  static const CapacityCase cases[] = {
      {256 + 16 * 3, 3, "3", 0},       // exactly CAPACITY records
      {256 + 16 * 3, 4, "3", 7},       // one record more
      {256 + 16 * 3 + 15, 4, "3", 7},  // the bytes short of a whole entry do not count
      {256 + 16 * 4, 4, "4", 0},
      {256, 0, "0", 0},
      {100, 0, "-9", 7},  // negative: not even an empty database
      {241, 0, "0", 0},   // -15 div 16 truncates toward zero
      {240, 0, "-1", 7},
      {0, 0, "-16", 7},
      {2147483647, 0, "134217711", 0},
  };
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "heap " << c.heap << ", " << c.records << " records");
    FakePlatform p({"--record-size=194", "WP.SYS"});
    std::vector<Rec> records;
    // Each record gets its own callsign, QA0AA, QA1AA and so on, and the run is expected to keep
    // them all, so the final count can be compared with c.records.
    for (std::size_t n = 0; n < c.records; ++n) records.push_back(Rec::station("QA" + std::to_string(n) + "AA"));
    const auto db = database(records);
    p.put("WP.SYS", db);
    p.heap = c.heap;
    EXPECT_EQ(run(p), c.exit_code);
    // The record count and the capacity are printed before the check, so a refused run shows them
    // too.
    const std::string before_check = kNoEms + kBannerHeading + opening(std::to_string(c.records), c.capacity);
    if (c.exit_code == 7) {
      EXPECT_EQ(p.out, before_check + "*** ERROR 7: Not enough memory available for complete index.\r\n");
      // Refused before any work file exists.
      EXPECT_EQ(p.files.size(), 1u);
      EXPECT_EQ(p.data("WP.SYS"), db);
    } else {
      EXPECT_EQ(p.out.substr(0, before_check.size()), before_check);
      // 9 is the length of "Done." and two line breaks. Only the two ends of the console are
      // compared, because the counts between them vary with the case.
      EXPECT_EQ(p.out.substr(p.out.size() - 9), "Done.\r\n\r\n");
      EXPECT_EQ(record_count(p.data("WP.SYS")), c.records);
    }
  }
}

// The help shows the capacity from the same reckoning: (16000000 - 256) div 16 = 999984. A
// capacity of -9 does not end in error 7 here, because the help comes instead of a run, with exit
// code 0.
TEST(RunSequence, UnusableCommandLineShowsTheFullBannerAndTheHelpAndOpensNothing) {
  static const struct {
    std::vector<std::string> parameters;
    std::int32_t heap;
    const char* capacity;
  } cases[] = {
      {{}, 16 * 1000 * 1000, "999984"},
      {{"/L"}, 16 * 1000 * 1000, "999984"},
      {{"/LX", "WP.SYS"}, 16 * 1000 * 1000, "999984"},
      {{"/HROUTE", "WP.SYS"}, 16 * 1000 * 1000, "999984"},
      {{"/h", "/x"}, 256 + 16 * 42, "42"},
      {{}, 100, "-9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.parameters.size() << " parameters, heap " << c.heap);
    FakePlatform p(with_record_size(c.parameters));
    p.put("WP.SYS", database(mixed_records()));
    p.heap = c.heap;
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(p.out, kNoEms + kBannerFull + help_text(c.capacity));
    // WP.SYS exists and some rows even name it, but a switch that cannot be used keeps it from
    // being opened.
    EXPECT_EQ(p.count(Op::open), 0);
    EXPECT_EQ(p.count(Op::create), 0);
    EXPECT_TRUE(p.moves().empty());
    EXPECT_EQ(p.files.size(), 1u);
  }
}

TEST(RunSequence, BannerIsHeadingOnlyWheneverTheHelpDoesNotFollow) {
  // A run that stops at once after the command line still has the short form.
  FakePlatform p({"--record-size=194", "NOSUCH.SYS"});
  // NOSUCH.SYS was never put on the fake, so opening it fails and the run exits with 1.
  EXPECT_EQ(run(p), 1);
  EXPECT_EQ(p.out, kNoEms + kBannerHeading +
                       lines({"Initialising.", "*** ERROR 1: White Pages database not found.",
                              blanks(13) + "NOSUCH.SYS",
                              blanks(13) + "No such file or directory"}));
}

}  // namespace
}  // namespace quivant::testing
