// The files a run opens and creates: their names, the stops when they cannot
// be opened or created, and the positioning of the erased-records file.

#include "driver/work_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// Only a dot after the last separator starts an extension, and the backslash, "/" and the drive's
// colon all count as separators. So "C:\FBB.DIR\WP" keeps its dot, "WP.OLD.SYS" loses just ".SYS",
// and "A:.SYS" comes down to "A:". A name that is nothing but an extension, or empty, gives an
// empty base.
TEST(WorkFiles, BaseNameIsTheSpecificationWithoutItsExtension) {
  static const struct {
    const char* filespec;
    const char* base;
  } cases[] = {
      {"WP.SYS", "WP"},
      {"C:\\FBB\\WP.SYS", "C:\\FBB\\WP"},
      {"C:\\FBB.DIR\\WP", "C:\\FBB.DIR\\WP"},
      {"A:WP", "A:WP"},
      {"A:.SYS", "A:"},
      {"WP.OLD.SYS", "WP.OLD"},
      {".SYS", ""},
      {"WP", "WP"},
      {"WP.", "WP"},
      {"", ""},
      // "/" separates directories on this host.
      {"/srv/fbb.d/WP", "/srv/fbb.d/WP"},
      {"/srv/fbb.d/WP.SYS", "/srv/fbb.d/WP"},
      {"C:/fbb.d/WP", "C:/fbb.d/WP"},
      {"./WP", "./WP"},
      {"../fbb/wp.sys", "../fbb/wp"},
      {"//WP.SYS", "//WP"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name(c.filespec), c.base) << c.filespec;
}

struct StopCase {
  const char* what;
  std::vector<std::string> parameters;
  std::function<void(FakePlatform&)> setup;
  int exit_code;
  std::string message;  // the error's lines
  bool after_passes;    // the passes ran before the stop
  // These names are also left out of the comparison with the files before the run, so a leftover
  // that the run replaces belongs here.
  std::vector<std::string> empty_files;  // created before the stop, nothing written
  std::vector<std::string> absent;
};

// The cases together pin the order of creation: target, index, listing, HROUTE.FBB, and only after
// the passes the erased-records file. The order of the options does not matter: with /H /L /X the
// index is still tried first, so its failure leaves the target behind but neither a listing nor
// HROUTE.FBB.
TEST(WorkFiles, EachFileThatCannotBeOpenedOrCreatedStopsTheRun) {
  // The name line, and the system's reason for the refusal.
  const auto file_line = [](const std::string& name, const std::string& reason = "Permission denied") {
    // Error 5 carries the file's name in its own first line, so the two HROUTE cases write out the
    // reason line alone and do not use this helper.
    return blanks(13) + name + "\r\n" + blanks(13) + reason + "\r\n";
  };
  const StopCase cases[] = {
      {"database missing", {"WP.SYS"}, [](FakePlatform& p) { p.files.clear(); }, 1,
       "*** ERROR 1: White Pages database not found.\r\n" + file_line("WP.SYS", "No such file or directory"), false,
       {}, {"WP.$$$"}},
      {"database read-only", {"WP.SYS"}, [](FakePlatform& p) { p.unopenable.insert("WP.SYS"); }, 1,
       "*** ERROR 1: White Pages database not found.\r\n" + file_line("WP.SYS"), false, {}, {"WP.$$$"}},
      {"target", {"/X", "/L", "/H", "WP.SYS"}, [](FakePlatform& p) { p.uncreatable.insert("WP.$$$"); }, 2,
       "*** ERROR 2: Can't create target file.\r\n" + file_line("WP.$$$"), false, {},
       {"WP.$$$", "WP.IDX", "WP.LST", "HROUTE.FBB"}},
      {"prefix index", {"/H", "/L", "/X", "C:\\FBB\\WP.SYS"},
       [](FakePlatform& p) {
         p.files["C:\\FBB\\WP.SYS"] = p.files["WP.SYS"];
         // The database must exist under its full path only, since the work files take their
         // directory from the name given to the run.
         p.files.erase("WP.SYS");
         p.uncreatable.insert("C:\\FBB\\WP.IDX");
       },
       3, "*** ERROR 3: Can't create index file.\r\n" + file_line("C:\\FBB\\WP.IDX"), false, {"C:\\FBB\\WP.$$$"},
       {"C:\\FBB\\WP.LST", "HROUTE.FBB"}},
      {"listing", {"/H", "/X", "/L", "WP.SYS"},
       [](FakePlatform& p) {
         p.uncreatable.insert("WP.LST");
         // The leftover has bytes in it, so finding WP.$$$ empty after the stop proves that the
         // run made it anew and did not reuse the old one.
         p.put("WP.$$$", bytes_of("left over from an earlier run"));
       },
       4, "*** ERROR 4: Can't create listing file.\r\n" + file_line("WP.LST"), false, {"WP.$$$", "WP.IDX"},
       {"HROUTE.FBB"}},
      {"HROUTE file", {"/H", "WP.SYS"}, [](FakePlatform& p) { p.uncreatable.insert("HROUTE.FBB"); }, 5,
       "*** ERROR 5: Can't create HROUTE.FBB\r\n" + blanks(13) + "Permission denied\r\n", false, {"WP.$$$"},
       {"HROUTE.FBB"}},
      {"HROUTE file, absolute path", {"/H", "/srv/fbb/WP.SYS"},
       [](FakePlatform& p) {
         p.files["/srv/fbb/WP.SYS"] = p.files["WP.SYS"];
         p.files.erase("WP.SYS");
         // The bare name is the one refused although the database lies in /srv/fbb. A run that put
         // HROUTE.FBB beside the database would meet no obstacle and would not stop with error 5.
         p.uncreatable.insert("HROUTE.FBB");
       },
       5, "*** ERROR 5: Can't create HROUTE.FBB\r\n" + blanks(13) + "Permission denied\r\n", false,
       {"/srv/fbb/WP.$$$"}, {"/srv/fbb/HROUTE.FBB"}},
      {"erased records, no such file", {"WP.SYS"}, [](FakePlatform& p) { p.uncreatable.insert("WP.DEL"); }, 6,
       "*** ERROR 6: Can't create erased records file.\r\n" + file_line("WP.DEL"), true, {"WP.$$$"}, {"WP.DEL"}},
      // Existing and not to be opened: never emptied to make a new one.
      {"erased records, unopenable", {"WP.SYS"},
       [](FakePlatform& p) {
         p.put("WP.DEL", database({Rec::station("QZ9ZZ")}));
         // Creating WP.DEL is still allowed here, so a run that fell back from a failed open to a
         // create would succeed and lose the old record. The comparison with the earlier contents
         // would show it.
         p.unopenable.insert("WP.DEL");
       },
       6, "*** ERROR 6: Can't create erased records file.\r\n" + file_line("WP.DEL"), true, {"WP.$$$"}, {}},
      {"erased records, read-only", {"/X", "WP.SYS"},
       [](FakePlatform& p) {
         p.put("WP.DEL", database({Rec::station("QZ9ZZ")}));
         p.unopenable.insert("WP.DEL");
         p.uncreatable.insert("WP.DEL");
       },
       6, "*** ERROR 6: Can't create erased records file.\r\n" + file_line("WP.DEL"), true, {"WP.$$$", "WP.IDX"}, {}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p(with_record_size(c.parameters));
    p.put("WP.SYS", database(mixed_records()));
    c.setup(p);
    // Taken after the setup, so that files the setup adds, such as an old WP.DEL, are held to
    // their contents too.
    const auto before = contents(p);
    EXPECT_EQ(run(p), c.exit_code);

    std::string expected = kNoEms + kBannerHeading;
    // With error 1 the database was never opened, so the output ends before the record count that
    // the other stops show: 4, the three good records and the one to be erased.
    if (c.exit_code == 1) {
      expected += "Initialising.\r\n";
    } else {
      expected += opening("4");
    }
    // The erased-records file is opened late, so the output of both passes comes before its error.
    // The stops on the other work files must show none of it.
    if (c.after_passes)
      expected += lines({"Creating index to database.", " 4", "", "Checking the HomeBBS fields:", " 1", ""});
    EXPECT_EQ(p.out, expected + c.message);

    for (const auto& name : c.empty_files) {
      ASSERT_TRUE(p.exists(name)) << name;
      EXPECT_TRUE(p.data(name).empty()) << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(p.exists(name)) << name;
    // No backup is touched and the database keeps its name; only the passes
    // change it, in place. A new database left by an earlier run is replaced.
    for (const std::string& call : p.calls) EXPECT_EQ(call, "erase WP.$$$");
    // This covers the files that existed before the run; those the run creates are checked by the
    // two lists above.
    for (const auto& [name, data] : before) {
      if (std::find(c.empty_files.begin(), c.empty_files.end(), name) != c.empty_files.end()) continue;
      ASSERT_TRUE(p.exists(name)) << name;
      // The passes correct the database in place before the erased-records file is opened, so a
      // stop there finds the corrected records and not the original ones.
      if (c.after_passes && name.ends_with("WP.SYS")) {
        EXPECT_EQ(p.data(name), database(mixed_records_corrected()));
      } else {
        EXPECT_EQ(p.data(name), data) << name;
      }
    }
  }
}

// The listing gets its heading as soon as it is created and its rows only later. It is therefore
// not empty after this stop, which is why the HROUTE cases of the table above run without /L.
TEST(WorkFiles, StopAfterTheListingIsCreatedLeavesItsHeadingInIt) {
  FakePlatform p({"--record-size=194", "/L", "/H", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.uncreatable.insert("HROUTE.FBB");
  EXPECT_EQ(run(p), 5);
  EXPECT_EQ(p.text("WP.LST"), kListingHeading);
}

// WP.$$$, WP.DEL and the backups, numbered in hexadecimal from W00 to WFF, clash without any
// option. The index, the listing and HROUTE.FBB are tested with the option that makes the run
// write them. HROUTE.FBB clashes by its fixed name, the others because they share the database's
// base name.
TEST(WorkFiles, DatabaseNamedLikeAWorkFileIsRefusedBeforeAnythingIsCreated) {
  static const struct {
    std::vector<std::string> parameters;
    const char* clash;
  } cases[] = {
      {{"WP.$$$"}, "WP.$$$"},
      {{"WP.DEL"}, "WP.DEL"},
      {{"WP.W00"}, "WP.W00"},
      {{"WP.W7F"}, "WP.W7F"},
      {{"WP.WFF"}, "WP.WFF"},
      {{"/X", "WP.IDX"}, "WP.IDX"},
      {{"/L", "WP.LST"}, "WP.LST"},
      {{"/H", "HROUTE.FBB"}, "HROUTE.FBB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clash);
    FakePlatform p(with_record_size(c.parameters));
    // The database's name is the last parameter in each row, and the checks below rely on that
    // too.
    p.put(c.parameters.back(), database(mixed_records()));
    EXPECT_EQ(run(p), 8);
    // The opening with its record count is already printed, so the refusal comes after the
    // database has been read but before a work file is made.
    EXPECT_EQ(p.out, kNoEms + kBannerHeading + opening("4") +
                         lines({"*** ERROR 8: Database name clashes with a work file.", blanks(13) + c.clash}));
    EXPECT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.data(c.parameters.back()), database(mixed_records()));
  }
}

// Work files keep the base name's case and add an extension in capitals: "wp.del" has the base
// "wp" and the work file "wp.DEL", the same file only where case is folded. "WP.w00" and "WP.W00"
// are two files on a system that tells case apart, so that run goes through.
TEST(WorkFiles, NamesClashRegardlessOfCaseWhereTheFileSystemFoldsIt) {
  static const struct {
    const char* filespec;
    bool fold_case;
    int exit_code;
  } cases[] = {{"wp.del", true, 8}, {"Wp.w0a", true, 8}, {"WP.w00", false, 0}, {"wp.sys", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filespec);
    FakePlatform p({"--record-size=194", c.filespec});
    p.fold_case = c.fold_case;
    p.put(c.filespec, database(clean_records()));
    EXPECT_EQ(run(p), c.exit_code);
  }
}

TEST(WorkFiles, SecondNameOfTheDatabaseAmongTheWorkFilesIsRefused) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  // The names WP.SYS and WP.DEL differ, so comparing names would not find this clash; the run has
  // to notice that both lead to one file. Otherwise it would append erased records to the database
  // itself.
  p.files["WP.DEL"] = p.files["WP.SYS"];
  EXPECT_EQ(run(p), 8);
  EXPECT_NE(p.out.find("*** ERROR 8: Database name clashes with a work file.\r\n" + blanks(13) + "WP.DEL\r\n"),
            std::string::npos);
  EXPECT_EQ(p.data("WP.SYS"), database(mixed_records()));
}

TEST(WorkFiles, WorkFilesAreNamedAfterTheDatabaseAndHrouteIsInTheCurrentDirectory) {
  static const struct {
    const char* filespec;
    // Listed in the order of the platform's file map, capitals before small letters: "wp.W00"
    // comes before "wp.sys". WP.$$$ is missing from each list because a finished run leaves no
    // file of that name.
    std::vector<std::string> files;  // every file after the run
  } cases[] = {
      {"C:\\FBB\\WP.SYS",
       {"C:\\FBB\\WP.DEL", "C:\\FBB\\WP.IDX", "C:\\FBB\\WP.LST", "C:\\FBB\\WP.SYS", "C:\\FBB\\WP.W00", "HROUTE.FBB"}},
      {"WP", {"HROUTE.FBB", "WP", "WP.DEL", "WP.IDX", "WP.LST", "WP.W00"}},
      {"/srv/fbb.d/WP", {"/srv/fbb.d/WP", "/srv/fbb.d/WP.DEL", "/srv/fbb.d/WP.IDX", "/srv/fbb.d/WP.LST",
                         "/srv/fbb.d/WP.W00", "HROUTE.FBB"}},
      {"/srv/fbb.d/wp.sys", {"/srv/fbb.d/wp.DEL", "/srv/fbb.d/wp.IDX", "/srv/fbb.d/wp.LST", "/srv/fbb.d/wp.W00",
                             "/srv/fbb.d/wp.sys", "HROUTE.FBB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filespec);
    FakePlatform p({"--record-size=194", "/H", "/L", "/X", c.filespec});
    p.put(c.filespec, database(mixed_records()));
    EXPECT_EQ(run(p), 0);
    std::vector<std::string> names;
    for (const auto& [name, node] : p.files) names.push_back(name);
    EXPECT_EQ(names, c.files);
    EXPECT_EQ(callsigns(p.data(c.filespec)), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  }
}

// An erased record goes where the last whole record ends, over a partial one. The reads stop
// growing at two records: five take 4, as two do, so a long file is not read through to find its
// end.
TEST(WorkFiles, ErasedRecordsAreAppendedAfterTheWholeRecordsOfEarlierRuns) {
  static const struct {
    std::size_t records;  // in WP.DEL before the run
    std::size_t tail;     // bytes of a partial record after them
    int reads;            // of WP.DEL: its first records, to tell their size, then while positioning, and its
                          // last two records with its partial one, in one read, for the journal
  } cases[] = {{0, 0, 0}, {1, 0, 3}, {2, 0, 4}, {3, 0, 4}, {5, 0, 4}, {3, 100, 4}, {0, 7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.records << " records and " << c.tail << " bytes");
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    std::vector<Rec> earlier;
    // The callsigns are in small letters on purpose: a run that normalised the earlier records
    // along with its own would fail the byte comparison below.
    for (std::size_t n = 0; n < c.records; ++n) earlier.push_back(Rec().call("old" + std::to_string(n)));
    auto del = database(earlier);
    del.insert(del.end(), c.tail, 0x5A);
    p.put("WP.DEL", del);

    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(p.count(Op::read, "WP.DEL"), c.reads);
    // Creating a file empties it, so one that exists must be opened instead.
    EXPECT_EQ(p.count(Op::create, "WP.DEL"), 0);
    const auto& after = p.data("WP.DEL");
    // One record is erased per run. With 3 records and 100 bytes the file goes from 682 bytes to 4
    // * 194 = 776: the new record starts at 582, where the partial one began, and covers it.
    ASSERT_EQ(after.size(), (c.records + 1) * NARROW_RECORD_SIZE);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.records * NARROW_RECORD_SIZE),
                           del.begin()));
    EXPECT_EQ(record_at(after, c.records).CALLSIGN.view(), "BAD");  // normalised on its way out
  }
}

// Two runs with /H in one directory: the second finds HROUTE.FBB locked and
// stops with error 9, leaving the first run's lines in it.
TEST(WorkFiles, AnHrouteFileAnotherRunWritesIsNotEmptied) {
  FakePlatform p({"--record-size=194", "/H", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.put("HROUTE.FBB", bytes_of("V QB7ZZ.#32.ZZZ.EU\r\n"));
  p.node("HROUTE.FBB")->locked_by_other = true;
  EXPECT_EQ(run(p), 9);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 9: Database is in use by another run.", blanks(13) + "HROUTE.FBB"})))
      << p.out;
  EXPECT_EQ(p.text("HROUTE.FBB"), "V QB7ZZ.#32.ZZZ.EU\r\n");
  // The records are still uncorrected, so the lock was met before the passes began to change the
  // database.
  EXPECT_EQ(p.data("WP.SYS"), database(mixed_records()));
}

TEST(WorkFiles, MissingErasedRecordsFileIsCreated) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(callsigns(p.data("WP.DEL")), (std::vector<std::string>{"BAD"}));
}

// It is only read, once, to tell the size of its records.
TEST(WorkFiles, RunWithoutErasedRecordsNeitherWritesNorCreatesTheErasedRecordsFile) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "WP.DEL present" : "no WP.DEL");
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(clean_records()));
    // Nothing in the clean records is to be erased, so even this old record in small letters must
    // keep its bytes.
    const auto old_del = database({Rec().call("old")});
    if (present) p.put("WP.DEL", old_del);
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(p.count(Op::open, "WP.DEL"), present ? 1 : 0);
    EXPECT_EQ(p.count(Op::write, "WP.DEL"), 0);
    EXPECT_EQ(p.count(Op::create, "WP.DEL"), 0);
    EXPECT_EQ(p.exists("WP.DEL"), present);
    if (present) {
      EXPECT_EQ(p.data("WP.DEL"), old_del);
    }
  }
}

// The corrections stay, but the later steps have not begun: the listing holds no rows, and the
// database has not been set aside as the backup WP.W00.
TEST(WorkFiles, StopOnTheErasedRecordsFileLeavesTheCorrectionsInTheDatabase) {
  FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.uncreatable.insert("WP.DEL");
  EXPECT_EQ(run(p), 6);
  EXPECT_EQ(p.data("WP.SYS"), database(mixed_records_corrected()));
  EXPECT_EQ(p.text("WP.LST"), kListingHeading);
  EXPECT_FALSE(p.exists("WP.W00"));
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// The database's size at start-up and the erased-records file's before the
// positioning: a size that cannot be read is a read error of that file, and
// nothing is renamed.
TEST(WorkFiles, SizeThatCannotBeReadIsAReadError) {
  static const struct {
    const char* file;
    // The database's size is asked before any work file is created, that of WP.DEL after the
    // passes. Only the second stop therefore leaves a WP.$$$ behind, which a later run replaces.
    bool work_files_made;
  } cases[] = {{"WP.SYS", false}, {"WP.DEL", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    // Present in both cases, since a missing WP.DEL would simply be created and its size would be
    // no obstacle.
    p.put("WP.DEL", database({Rec().call("old")}));
    p.faults.push_back(Fault{Op::size, 1, c.file});
    EXPECT_EQ(run(p), 100);
    EXPECT_TRUE(p.out.ends_with(
        lines({"*** ERROR 100: Disk read error.", blanks(13) + c.file, blanks(13) + kFaultReason})))
        << p.out;
    EXPECT_EQ(p.exists("WP.$$$"), c.work_files_made);
    EXPECT_TRUE(p.moves().empty());
    EXPECT_EQ(p.data("WP.DEL"), database({Rec().call("old")}));
  }
}

}  // namespace
}  // namespace quivant::testing
