// The run's summary (--summary=FILE): its lines on the real boards' files,
// why each record was erased, what a stopped run leaves in it, and the
// names it refuses and the failures it survives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

constexpr std::string_view kStarted = "started 2026-12-22T03:30:12+0100\n";

std::vector<std::uint8_t> fixture(const std::string& name) { return bytes_of(read_fixture(name)); }

// A 194-byte record laid out by hand: CALLSIGN at 0 (7 bytes), A_HOME at 32
// (41), T_HOME at 73 (41), each text ended by a NUL; every other byte 0.
void append_record(std::vector<std::uint8_t>& db, std::string_view call, std::string_view a_home,
                   std::string_view t_home) {
  std::vector<std::uint8_t> r(194, 0);
  std::copy(call.begin(), call.end(), r.begin());
  std::copy(a_home.begin(), a_home.end(), r.begin() + 32);
  std::copy(t_home.begin(), t_home.end(), r.begin() + 73);
  db.insert(db.end(), r.begin(), r.end());
}

TEST(Summary, TellsWhatARunDidOnTheRealBoardsFiles) {
  static const struct {
    const char* file;
    std::string expected;
  } cases[] = {
      // The 32-bit board's: DG3JLB names itself, EA5XYZ's EA5URV has no
      // record, F5ZZZ's bare F6FBB is repaired, EA3XYZ's name and QTH are
      // normalised.
      {"wp-board-194.sys",
       "quivant-summary 1\n" + std::string(kStarted) +
           "database WP.SYS\n"
           "record-size 194\n"
           "records-read 18\n"
           "partial-bytes 0\n"
           "erased DG3JLB home-bbs-is-itself\n"
           "erased EA5XYZ home-bbs-has-no-record\n"
           "repaired F5ZZZ F6FBB F6FBB F6FBB.FMLR.FRA.EU F6FBB.FMLR.FRA.EU\n"
           "homes-cleaned 0\n"
           "homes-repaired 1\n"
           "records-normalised 1\n"
           "records-kept 16\n"
           "records-erased 2\n"
           "exit-code 0\n"},
      {"wp-board-202.sys",
       "quivant-summary 1\n" + std::string(kStarted) +
           "database WP.SYS\n"
           "record-size 202\n"
           "records-read 10\n"
           "partial-bytes 0\n"
           "repaired F5ZZZ F6FBB F6FBB F6FBB.FMLR.FRA.EU F6FBB.FMLR.FRA.EU\n"
           "homes-cleaned 0\n"
           "homes-repaired 1\n"
           "records-normalised 1\n"
           "records-kept 10\n"
           "records-erased 0\n"
           "exit-code 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FakePlatform p({"--summary=RUN.SUM", "/L", "/X", "WP.SYS"});
    p.put("WP.SYS", fixture(c.file));
    FakePlatform without({"/L", "/X", "WP.SYS"});
    without.put("WP.SYS", fixture(c.file));
    ASSERT_EQ(run(p), 0) << p.out;
    ASSERT_EQ(run(without), 0);
    EXPECT_EQ(p.text("RUN.SUM"), c.expected);
    EXPECT_FALSE(p.exists("RUN.SUM.tmp"));
    // The console and every other file are the run's without a summary.
    EXPECT_EQ(p.out, without.out);
    auto files = contents(p);
    files.erase("RUN.SUM");
    EXPECT_EQ(files, contents(without));
  }
}

// Each reason the passes give, on records laid out by hand; a partial tail
// is counted; callsigns and home fields keep their bytes, escaped.
TEST(Summary, NamesEachErasedRecordWithItsReasonAndEachRepair) {
  std::vector<std::uint8_t> db;
  append_record(db, "QC6CCC", "QC6CCC.#32.ZZZ.EU", "");  // the home BBS of QA6AAA and QA7AAA
  append_record(db, "", "QA1AAA.#32.ZZZ.EU", "");
  append_record(db, " G4AB", "G4AB.#32.ZZZ.EU", "");
  append_record(db, "qa2aaa", "QA2AAA.#32.ZZZ.EU", "");
  append_record(db, "QA3AAA", "@", "..");  // both home fields empty once cleaned
  append_record(db, "QA4AAA", "QA4AAA", "");
  append_record(db, "QA5AAA", "QZ9ZZZ", "");
  append_record(db, "QB5BBB", "QB5BBB.X", "");  // names itself, so not VALID when QA5BBB looks
  append_record(db, "QA5BBB", "QB5BBB", "");
  append_record(db, "QA6AAA", "", "QC6CCC");
  append_record(db, "QA7AAA", "QC6CCC\x01 x", "");  // a control byte and a blank from the radio
  db.insert(db.end(), {'t', 'a', 'i', 'l'});
  FakePlatform p({"--record-size=194", "--summary=RUN.SUM", "WP.SYS"});
  p.put("WP.SYS", db);
  ASSERT_EQ(run(p), 0) << p.out;
  EXPECT_EQ(p.text("RUN.SUM"),
            "quivant-summary 1\n" + std::string(kStarted) +
                "database WP.SYS\n"
                "record-size 194\n"
                "records-read 11\n"
                "partial-bytes 4\n"
                "erased QA4AAA home-bbs-is-itself\n"
                "erased QA5AAA home-bbs-has-no-record\n"
                "erased QA5BBB home-bbs-not-valid\n"
                "repaired QA6AAA - QC6CCC QC6CCC.#32.ZZZ.EU -\n"
                "repaired QA7AAA QC6CCC\\x01\\x20X - QC6CCC.#32.ZZZ.EU -\n"
                "erased QB5BBB home-bbs-is-itself\n"
                "erased - no-callsign\n"
                "erased \\x20G4AB bad-callsign\n"
                "erased qa2aaa bad-callsign\n"
                "erased QA3AAA no-home-bbs\n"
                "homes-cleaned 2\n"
                "homes-repaired 2\n"
                "records-normalised 1\n"
                "records-kept 3\n"
                "records-erased 8\n"
                "exit-code 0\n");
}

// A stopped run's summary holds what it knew before the passes and the stop
// with its lines, and none of the lists or counts of what did not happen.
TEST(Summary, AStoppedRunHoldsTheErrorAndItsLines) {
  // Enough erased records for their lines to reach the file before the stop.
  std::vector<std::uint8_t> many;
  for (int i = 0; i < 4000; ++i) append_record(many, "", "QA1AAA.#32.ZZZ.EU", "");
  const std::vector<std::uint8_t> board = fixture("wp-board-194.sys");
  const std::string header = "quivant-summary 1\n" + std::string(kStarted) + "database WP.SYS\n";
  const std::string write_error = "error 101\nerror-message Disk\\x20write\\x20error.\nerror-line WP.$$$\n"
                                  "error-line Input/output\\x20error\n";
  const struct {
    const char* what;
    std::vector<Fault> faults;
    const std::vector<std::uint8_t>* database;
    std::string after_header;
  } cases[] = {
      {"no database", {}, nullptr,
       "error 1\nerror-message White\\x20Pages\\x20database\\x20not\\x20found.\nerror-line WP.SYS\n"
       "error-line No\\x20such\\x20file\\x20or\\x20directory\nexit-code 1\n"},
      {"the new database fails", {{Op::sync, 1, "WP.$$$"}}, &board,
       "record-size 194\nrecords-read 18\npartial-bytes 0\n" + write_error + "exit-code 101\n"},
      {"after many lines", {{Op::sync, 1, "WP.$$$"}}, &many,
       "record-size 194\nrecords-read 4000\npartial-bytes 0\n" + write_error + "exit-code 101\n"},
      {"and .DEL cannot be taken back", {{Op::sync, 1, "WP.$$$"}, {Op::truncate, 1, "WP.DEL"}}, &board,
       "record-size 194\nrecords-read 18\npartial-bytes 0\n" + write_error +
           "warning What\\x20the\\x20run\\x20added\\x20to\\x20the\\x20erased\\x20records\\x20file\\x20could\\x20not"
           "\\x20be\\x20taken\\x20back.\nwarning-line WP.DEL\nwarning-line Input/output\\x20error\nexit-code 101\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "--summary=RUN.SUM", "/L", "WP.SYS"});
    if (c.database) p.put("WP.SYS", *c.database);
    p.faults = c.faults;
    const int code = run(p);
    ASSERT_NE(code, 0);
    EXPECT_EQ(p.text("RUN.SUM"), header + c.after_header);
    EXPECT_FALSE(p.exists("RUN.SUM.tmp"));
  }
}

// FILE and FILE.tmp (which the run removes, then renames over FILE) must
// not be names the run itself has: the database, a work file, a backup or
// HROUTE.FBB, in either case. Nothing is created or changed then.
TEST(Summary, RefusesTheNamesOfTheRunsOwnFiles) {
  static const struct {
    const char* database;
    const char* summary;
    const char* refused;
  } cases[] = {
      {"WP.SYS", "WP.SYS", "WP.SYS"},       {"WP.SYS", "wp.sys", "wp.sys"},
      {"WP.SYS", "WP.DEL", "WP.DEL"},       {"WP.SYS", "wp.del", "wp.del"},
      {"WP.SYS", "WP.W00", "WP.W00"},       {"WP.SYS", "WP.Wff", "WP.Wff"},
      {"WP.SYS", "WP.$$$", "WP.$$$"},       {"WP.SYS", "WP.JNL", "WP.JNL"},
      {"WP.SYS", "WP.W$$", "WP.W$$"},       {"WP.SYS", "WP.LST", "WP.LST"},
      {"WP.SYS", "WP.IDX", "WP.IDX"},       {"WP.SYS", "hroute.fbb", "hroute.fbb"},
      {"WP.TMP", "WP", "WP.tmp"},           {"LINK.SYS", "WP.DEL", "WP.DEL"},  // through the link
      {"LINK.SYS", "LINK.SYS", "LINK.SYS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.database) + " --summary=" + c.summary);
    FakePlatform p({"--record-size=194", std::string("--summary=") + c.summary, "/L", "/X", c.database});
    p.put("WP.SYS", database(mixed_records()));
    p.put("WP.TMP", database(mixed_records()));
    p.put("WP.DEL", database(clean_records()));
    p.put("WP.W00", database(clean_records()));
    p.put_kind("LINK.SYS", FakeNode::Kind::symlink, "WP.SYS");
    const auto before = contents(p);
    EXPECT_EQ(run(p), 15);
    EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 15: Can't create summary file.", blanks(13) + c.refused,
                                       blanks(13) + "It is the database, one of its work files or HROUTE.FBB."})))
        << p.out;
    EXPECT_EQ(contents(p), before);
  }
}

TEST(Summary, RefusesADirectoryAndANameThatCannotBeCreated) {
  FakePlatform dir({"--record-size=194", "--summary=LOG", "WP.SYS"});
  dir.put("WP.SYS", database(mixed_records()));
  dir.put_kind("LOG", FakeNode::Kind::directory);
  EXPECT_EQ(run(dir), 15);
  EXPECT_TRUE(dir.out.ends_with(
      lines({"*** ERROR 15: Can't create summary file.", blanks(13) + "LOG", blanks(13) + "It is a directory."})))
      << dir.out;

  FakePlatform denied({"--record-size=194", "--summary=RUN.SUM", "WP.SYS"});
  denied.put("WP.SYS", database(mixed_records()));
  denied.uncreatable.insert("RUN.SUM.tmp");
  EXPECT_EQ(run(denied), 15);
  EXPECT_TRUE(denied.out.ends_with(lines({"*** ERROR 15: Can't create summary file.", blanks(13) + "RUN.SUM.tmp",
                                          blanks(13) + "Permission denied"})))
      << denied.out;
  EXPECT_EQ(denied.data("WP.SYS"), database(mixed_records()));
  EXPECT_FALSE(denied.exists("WP.$$$"));
}

// A summary that cannot be written does not undo a run that went through:
// a warning says so, and neither the half summary nor the last run's is
// left to be taken for this one's.
TEST(Summary, ASummaryThatCannotBeWrittenLeavesNoneAndAWarning) {
  for (const Fault& fault : {Fault{Op::write, 1, "RUN.SUM.tmp"}, Fault{Op::sync, 1, "RUN.SUM.tmp"},
                             Fault{Op::replace, 1, "RUN.SUM.tmp"}}) {
    SCOPED_TRACE(op_name(fault.op));
    FakePlatform p({"--record-size=194", "--summary=RUN.SUM", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    p.put("RUN.SUM", bytes_of("last night's\n"));
    p.faults = {fault};
    EXPECT_EQ(run(p), 0);
    const std::string reason = fault.op == Op::replace ? "It could not take the name from RUN.SUM.tmp." : kFaultReason;
    EXPECT_TRUE(p.out.ends_with(lines({"Renaming files.", "*** WARNING: The summary file could not be written.",
                                       blanks(13) + "RUN.SUM", blanks(13) + reason, "Done.", ""})))
        << p.out;
    EXPECT_FALSE(p.exists("RUN.SUM"));
    EXPECT_FALSE(p.exists("RUN.SUM.tmp"));
    EXPECT_EQ(callsigns(p.data("WP.SYS")), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  }
}

// On the real file system: a leftover FILE.tmp that is a link or a FIFO is
// only removed, a FILE that is a link is replaced as a name, and nothing is
// written where either pointed.
TEST(Summary, NeverWritesThroughALinkOrIntoAFifo) {
  TempDir dir;
  write_file(dir.file("WP.SYS"), read_fixture("wp-board-194.sys"));
  write_file(dir.file("victim"), "victim\n");
  write_file(dir.file("other"), "other\n");
  ASSERT_EQ(::symlink("victim", dir.file("RUN.SUM.tmp").c_str()), 0);
  ASSERT_EQ(::symlink("other", dir.file("RUN.SUM").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("FIFO.SUM.tmp").c_str(), 0600), 0);
  std::string out;
  ASSERT_EQ(run_in(dir.path(), cat({"'", QUIVANT_BINARY, "' --summary=RUN.SUM WP.SYS"}), out), 0) << out;
  EXPECT_EQ(read_file(dir.file("victim")), "victim\n");
  EXPECT_EQ(read_file(dir.file("other")), "other\n");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("RUN.SUM").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(read_file(dir.file("RUN.SUM")).ends_with("records-erased 2\nexit-code 0\n"));
  EXPECT_NE(::lstat(dir.file("RUN.SUM.tmp").c_str(), &st), 0);

  ASSERT_EQ(run_in(dir.path(), cat({"timeout 20 '", QUIVANT_BINARY, "' --summary=FIFO.SUM WP.SYS"}), out), 0) << out;
  ASSERT_EQ(::lstat(dir.file("FIFO.SUM").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A name of the run's spelled with a path to the same directory.
  EXPECT_EQ(run_in(dir.path(), cat({"'", QUIVANT_BINARY, "' --summary=./WP.DEL WP.SYS"}), out), 15) << out;
  EXPECT_EQ(run_in(dir.path(), cat({"'", QUIVANT_BINARY, "' --summary=../", dir.path().filename().string(),
                                    "/wp.w00 WP.SYS"}),
                   out),
            15)
      << out;
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// A name that arrives with control bytes (a link's target, a directory made
// by another user) cannot start a line of its own on the console, nor end a
// message that the console's lines are copied into: the console shows each
// control byte as "?", the summary keeps every byte, escaped.
TEST(Summary, NamesWithControlBytesShowAsQuestionMarksAndStayWholeInTheSummary) {
  const std::string name = "x\n/EX\nSP ALL@WW < F6FBB\x1A\x7F";
  FakePlatform p({"--record-size=194", "--summary=RUN.SUM", name});
  EXPECT_EQ(run(p), 1);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 1: White Pages database not found.",
                                     blanks(13) + "x?/EX?SP ALL@WW < F6FBB??", blanks(13) + "No such file or directory"})))
      << p.out;
  EXPECT_NE(p.text("RUN.SUM").find("\nerror-line x\\x0A/EX\\x0ASP\\x20ALL@WW\\x20<\\x20F6FBB\\x1A\\x7F\n"),
            std::string::npos)
      << p.text("RUN.SUM");
}

}  // namespace
}  // namespace quivant::testing
