// One run per database, never under another writer, and nothing changed
// behind the run's back: the lock, the writer check and the change check,
// on the fake platform, where "another run" and "another program" act at
// chosen moments.

#include "driver/database_lock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// Nothing was created, erased or renamed: every file as it was.
void expect_untouched(const FakePlatform& p, const std::map<std::string, std::vector<std::uint8_t>>& before) {
  EXPECT_EQ(contents(p), before);
  EXPECT_TRUE(p.moves().empty());
}

TEST(DatabaseLock, AnotherRunOrProgramStopsTheRunBeforeAnythingIsCreated) {
  static const struct {
    const char* what;
    void (*setup)(FakePlatform&);
    int exit_code;
    std::vector<std::string> lines;  // after "Initialising."
  } cases[] = {
      {"another run holds the lock", [](FakePlatform& p) { p.node("WP.SYS")->locked_by_other = true; }, 9,
       {"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.SYS",
        blanks(13) + "held by a process this run cannot name"}},
      {"another run holds the lock where the platform cannot tell who (Windows)",
       [](FakePlatform& p) {
         p.node("WP.SYS")->locked_by_other = true;
         p.tells_lock_holders = false;
       },
       9, {"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.SYS"}},
      {"a process the system names holds the lock",
       [](FakePlatform& p) {
         p.node("WP.SYS")->locked_by_other = true;
         p.holder = "process 4711 (fl\x7f\x1b[2Jock)";
       },
       9,
       {"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.SYS",
        blanks(13) + "held by process 4711 (fl??[2Jock)"}},
      {"another program writes to it",
       [](FakePlatform& p) { p.node("WP.SYS")->writer = "process 4711 (xfbbd)"; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "process 4711 (xfbbd)"}},
      {"a writer whose name holds control characters",
       [](FakePlatform& p) { p.node("WP.SYS")->writer = "process 4711 (x\x1b[2J\ry)"; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "process 4711 (x?[2J?y)"}},
      {"a writer whose name holds DEL",
       [](FakePlatform& p) { p.node("WP.SYS")->writer = "process 4711 (x\x7fy)"; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "process 4711 (x?y)"}},
      {"a writer that the system knows of and the run cannot see",
       [](FakePlatform& p) { p.node("WP.SYS")->writer = "a process this run cannot see"; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "a process this run cannot see"}},
      {"a FIFO under its name", [](FakePlatform& p) { p.put_kind("WP.SYS", FakeNode::Kind::fifo); }, 1,
       {"*** ERROR 1: White Pages database not found.", blanks(13) + "WP.SYS", blanks(13) + "not a regular file"}},
      {"a running board works on it", [](FakePlatform& p) { p.board = Obstacle{"process 812 (xfbbd)", {}}; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "process 812 (xfbbd)"}},
      {"a board that could not be cleared",
       [](FakePlatform& p) {
         p.board = Obstacle{"process 812 (xfbbd)", "its configuration /home/u/\x7f\n is not a regular file"};
       },
       10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "process 812 (xfbbd)", blanks(13) + "its configuration /home/u/?? is not a regular file"}},
      {"a look at the boards that ran out of time",
       [](FakePlatform& p) { p.board = Obstacle{{}, "could not be looked at within 2 s"}; }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS",
        blanks(13) + "could not be looked at within 2 s"}},
      {"a sharing violation (Windows)", [](FakePlatform& p) { p.in_use.insert("WP.SYS"); }, 10,
       {"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS"}},
      {"a link to a locked database",
       [](FakePlatform& p) {
         p.node("WP.SYS")->locked_by_other = true;
         p.put_kind("LINK.SYS", FakeNode::Kind::symlink, "WP.SYS");
       },
       9,
       {"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.SYS",
        blanks(13) + "held by a process this run cannot name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "/H", "/L", "/X", std::string(c.what).starts_with("a link") ? "LINK.SYS" : "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    c.setup(p);
    const auto before = contents(p);
    EXPECT_EQ(run(p), c.exit_code);
    std::vector<std::string_view> expected = {"Initialising."};
    for (const auto& line : c.lines) expected.push_back(line);
    std::string tail;
    for (const auto line : expected) tail += std::string(line) + "\r\n";
    EXPECT_EQ(p.out, kNoEms + kBannerHeading + tail);
    expect_untouched(p, before);
  }
}

// "quivant WP.SYS >> WP.SYS": the run's standard output or error is the
// database. Nothing is written to it; the message goes to the other stream
// where that is not the database too, else nowhere.
TEST(DatabaseLock, ARunWhoseConsoleIsTheDatabaseWritesNothingIntoIt) {
  static const struct {
    bool out, err;
    const char* where;  // the stream that gets the message, if any
    const char* reason;
  } cases[] = {
      {true, false, "err", "It is this run's standard output."},
      {false, true, "out", "It is this run's standard error."},
      {true, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.out << c.err);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    const FileId db = FakePlatform::id_of(*p.node("WP.SYS"));
    if (c.out) p.out_id = db;
    if (c.err) p.err_id = db;
    const auto before = contents(p);
    EXPECT_EQ(run(p), 10);
    const std::string message =
        c.where ? lines({"*** ERROR 10: Database is open in another program.", blanks(13) + "WP.SYS", blanks(13) + c.reason})
                : std::string();
    EXPECT_EQ(p.out, c.where && std::string(c.where) == "out" ? message : std::string());
    EXPECT_EQ(p.err, c.where && std::string(c.where) == "err" ? message : std::string());
    expect_untouched(p, before);
  }
}

// A reader (a backup job) is no writer: the run goes on.
TEST(DatabaseLock, ReaderDoesNotStopTheRun) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  auto reader = p.open_records_readonly("WP.SYS", NARROW_RECORD_SIZE);
  ASSERT_TRUE(reader);
  EXPECT_EQ(run(p), 0) << p.out;
}

// The new database of another run (of WP.OLD, say, which has the same base
// name) is never removed or emptied.
TEST(DatabaseLock, NewDatabaseOfAnotherRunIsLeftAlone) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.put("WP.$$$", bytes_of("another run's sorted copy"));
  p.node("WP.$$$")->locked_by_other = true;
  const auto before = contents(p);
  EXPECT_EQ(run(p), 9);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.$$$"})))
      << p.out;
  expect_untouched(p, before);
}

// A run that opened the name just before another run gave it to a new file
// works on the new file, which now holds the name, not on the old one.
TEST(DatabaseLock, NameReplacedBeforeTheLockIsTakenAgain) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  const auto newer = database({Rec::station("QZ9ZZ"), Rec::station("QY8YY")});
  p.on_call = [&p, &newer](Op op, const std::string& file, int nth) {
    if (op == Op::lock && file == "WP.SYS" && nth == 1) {
      p.files["WP.W00"] = p.files["WP.SYS"];
      p.put("WP.SYS", newer);
    }
  };
  EXPECT_EQ(run(p), 0) << p.out;
  EXPECT_EQ(callsigns(p.data("WP.SYS")), (std::vector<std::string>{"QY8YY", "QZ9ZZ"}));
  EXPECT_EQ(p.data("WP.W00"), newer);
  EXPECT_EQ(p.data("WP.W01"), database(mixed_records()));
}

// The locks stay until the run ends: the database's and the new database's.
TEST(DatabaseLock, LocksAreHeldUntilTheRunEnds) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  std::vector<std::string> seen_unlocked;
  p.after_call = [&p, &seen_unlocked](const std::string& call) {
    for (const char* name : {"WP.SYS", "WP.$$$"})
      if (const auto n = p.node(name); n && n->locks == 0) seen_unlocked.push_back(call + ": " + name);
  };
  EXPECT_EQ(run(p), 0);
  // The rotation renames the locked files: each keeps its lock under its new name.
  EXPECT_EQ(seen_unlocked, std::vector<std::string>{});
  EXPECT_EQ(p.node("WP.SYS")->locks, 0);  // released when the run returned
}

// Another program changes the database while the run works: an appended
// record, or a record the run does not correct itself rewritten in place.
// Whenever it happens after the run read the record, the run stops with
// error 11 before "Renaming files.": nothing is renamed, and the database
// keeps its name and the other program's change.
TEST(ChangeCheck, ChangeByAnotherProgramAtAnyMomentStopsTheRun) {
  const std::vector<Rec> records = {Rec::station("QB7ZZ"), Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu"),
                                    Rec::station("QA1XYZ"), Rec().call("QD4AA").a_home("QB7ZZ"),
                                    Rec().call("bad").a_home("X.Y.ZZZZ")};
  const auto original = database(records);
  // Moments: calls of the run, each before it happens, from the second read
  // of the database on (a record changed before the run read it is simply
  // what the run reads).
  struct Moment {
    Op op;
    const char* file;
    int nth;
  };
  const Moment moments[] = {
      // The record size is read at read 1; the build pass reads its one
      // chunk at read 2 and writes its corrections back at write 1; the repair reads a record and its home
      // BBS; the transfer pass reads each record; the change check reads
      // the whole file again.
      {Op::read, "WP.SYS", 3},  {Op::read, "WP.SYS", 4},  {Op::read, "WP.SYS", 5},
      {Op::read, "WP.SYS", 7},  {Op::read, "WP.SYS", 9},  {Op::read, "WP.SYS", 10},
      {Op::write, "WP.SYS", 1}, {Op::write, "WP.$$$", 1}, {Op::write, "WP.DEL", 1},
      {Op::sync, "WP.$$$", 1},  {Op::sync, "WP.SYS", 1},  {Op::sync, "WP.DEL", 1},    // closing
  };
  enum class Change { append, rewrite };
  for (const Change change : {Change::append, Change::rewrite}) {
    for (const Moment& m : moments) {
      SCOPED_TRACE(::testing::Message() << (change == Change::append ? "append" : "rewrite") << " at "
                                        << op_name(m.op) << " " << m.nth << " of " << m.file);
      FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
      p.put("WP.SYS", original);
      p.put("WP.DEL", database({Rec().call("OLD")}));
      bool done = false;
      p.on_call = [&](Op op, const std::string& file, int nth) {
        if (done || op != m.op || file != m.file || nth != m.nth) return;
        done = true;
        auto& data = p.node("WP.SYS")->data;
        if (change == Change::append) {
          const auto extra = database({Rec::station("QE5NEW")});
          data.insert(data.end(), extra.begin(), extra.end());
        } else {
          data[0 * NARROW_RECORD_SIZE + 8] ^= 0x20;  // the name of QB7ZZ, read first
        }
      };
      EXPECT_EQ(run(p), 11);
      ASSERT_TRUE(done);
      EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 11: Database was changed during the run.", blanks(13) + "WP.SYS"})))
          << p.out;
      EXPECT_EQ(p.out.find("Renaming files."), std::string::npos);
      EXPECT_TRUE(p.moves().empty()) << p.moves().front();
      EXPECT_FALSE(p.exists("WP.W00"));
      EXPECT_EQ(p.data("WP.DEL"), database({Rec().call("OLD")}));  // taken back
      const auto& now = p.data("WP.SYS");
      EXPECT_EQ(now.size(), original.size() + (change == Change::append ? NARROW_RECORD_SIZE : 0));
    }
  }
}

// A record the cleaning leaves alone, between two that it corrects, goes
// back with them in one write: changed by another program in the meantime,
// it stops the run instead of losing that change.
TEST(ChangeCheck, ChangeBetweenTwoCorrectionsIsNotWrittenOver) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  const auto original = database({Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu"), Rec::station("QB7ZZ"),
                                  Rec().call("QE5AAA").a_home("qe5aaa.#32.zzz.eu")});
  p.put("WP.SYS", original);
  // Read 1 is the record size's, read 2 the build pass's chunk; read 3
  // compares the span of its corrections, from the first to the last, with
  // the file just before it is written. The record between the two
  // corrections changed: the span is not written, and the other program's
  // change stays.
  p.on_call = [&p](Op op, const std::string& file, int nth) {
    if (op == Op::read && file == "WP.SYS" && nth == 3) p.node("WP.SYS")->data[NARROW_RECORD_SIZE + 8] ^= 0x20;
  };
  EXPECT_EQ(run(p), 11);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 11: Database was changed during the run.", blanks(13) + "WP.SYS"})))
      << p.out;
  auto expected = original;
  expected[NARROW_RECORD_SIZE + 8] ^= 0x20;
  EXPECT_EQ(p.data("WP.SYS"), expected);  // the other program's change, and nothing of the run's
  EXPECT_TRUE(p.moves().empty());
}

// Another program cuts the database short at any read or size of it during
// the run: the run stops with error 11 (or, cut before it counted the
// records, works on what is left), and never writes past the new end.
TEST(ChangeCheck, ADatabaseCutShortIsNeverWrittenLonger) {
  const auto original = database({Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu"), Rec::station("QB7ZZ"),
                                  Rec().call("QC5AAA").a_home("QB7ZZ"), Rec().call("QE5AAA").a_home("qe5aaa.#32.zzz.eu")});
  int cuts = 0;
  for (const Op op : {Op::read, Op::size}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(::testing::Message() << op_name(op) << " " << k);
      FakePlatform p({"--record-size=194", "WP.SYS"});
      p.put("WP.SYS", original);
      bool cut = false;
      p.on_call = [&](Op o, const std::string& file, int nth) {
        if (o != op || file != "WP.SYS" || nth != k) return;
        p.node("WP.SYS")->data.resize(NARROW_RECORD_SIZE);
        cut = true;
      };
      const int code = run(p);
      if (!cut) break;
      ++cuts;
      EXPECT_LE(p.data("WP.SYS").size(), NARROW_RECORD_SIZE);
      if (code == 0) {
        EXPECT_NE(p.out.find("WP Database currently has 1 records."), std::string::npos) << p.out;
      } else {
        EXPECT_EQ(code, 11) << p.out;
        EXPECT_TRUE(p.moves().empty());
      }
    }
  }
  EXPECT_GT(cuts, 4);
}

TEST(ChangeCheck, RunWithoutChangesPassesTheCheck) {
  for (const auto& records : {mixed_records(), clean_records(), std::vector<Rec>{}}) {
    FakePlatform p({"--record-size=194", "/H", "/L", "/X", "WP.SYS"});
    p.put("WP.SYS", database(records));
    EXPECT_EQ(run(p), 0) << p.out;
  }
}

// An interrupt (SIGINT, SIGTERM, Ctrl-C) stops the run at the next record,
// and at the latest before "Renaming files."; from then on the run finishes.
TEST(Interrupt, StopsTheRunUntilTheRenamesBeginThenIsHeldBack) {
  struct Moment {
    Op op;
    const char* file;
    int nth;
    bool stops;
  };
  const Moment moments[] = {
      {Op::lock, "WP.SYS", 1, true},   {Op::read, "WP.SYS", 3, true}, {Op::read, "WP.SYS", 7, true},
      {Op::write, "WP.DEL", 1, true},  {Op::sync, "WP.DEL", 1, true}, {Op::open, "WP.SYS", 3, true},
      {Op::link, "WP.SYS", 1, false},  {Op::replace, "WP.$$$", 1, false},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(::testing::Message() << op_name(m.op) << " " << m.nth << " of " << m.file);
    FakePlatform p({"--record-size=194", "/X", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    const auto old_del = database({Rec().call("OLD")});
    p.put("WP.DEL", old_del);
    p.on_call = [&](Op op, const std::string& file, int nth) {
      if (op == m.op && file == m.file && nth == m.nth) p.interrupt = true;
    };
    const int code = run(p);
    ASSERT_TRUE(p.interrupt.load());
    if (!m.stops) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(p.out.ends_with("Renaming files.\r\nDone.\r\n\r\n")) << p.out;
      continue;
    }
    EXPECT_EQ(code, 13);
    EXPECT_TRUE(p.out.ends_with("\r\n*** ERROR 13: Run interrupted.\r\n")) << p.out;
    EXPECT_EQ(p.out.find("Renaming files."), std::string::npos);
    EXPECT_FALSE(p.exists("WP.W00"));
    EXPECT_EQ(p.data("WP.DEL"), old_del);
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// Another program rewrites a record (one the build pass corrects, one the
// home BBS check repairs, one left alone) at any read of the database: its
// change is never written over. It is in the database when the run stops
// (error 11), or, changed before the run read it, in what the run made of it.
TEST(ChangeCheck, AChangeAtAnyReadIsNeverWrittenOver) {
  const std::vector<Rec> records = {Rec::station("QB7XYZ"), Rec().call("QC3AAA").a_home("QB7XYZ"),
                                    Rec().call("QC4AAA").a_home("qc4aaa.#32.zzz.eu"), Rec::station("QD5AAA")};
  int changes = 0;
  for (const std::size_t changed : {1u, 2u, 3u}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(::testing::Message() << "record " << changed << ", read " << k);
      FakePlatform p({"--record-size=194", "WP.SYS"});
      p.put("WP.SYS", database(records));
      bool done = false;
      p.on_call = [&](Op op, const std::string& file, int nth) {
        if (done || op != Op::read || file != "WP.SYS" || nth != k) return;
        auto& data = p.node("WP.SYS")->data;
        const auto at = static_cast<std::ptrdiff_t>(changed * NARROW_RECORD_SIZE + 7);
        std::copy_n("\x05OTHER", 6, data.begin() + at);
        done = true;
      };
      const int code = run(p);
      if (!done) break;
      ++changes;
      const auto name_in = [&](const std::string& file) {
        const auto& db = p.data(file);
        for (std::size_t n = 0; n < record_count(db); ++n)
          if (record_at(db, n).NAME.view().starts_with("\x05OTHER"))
            return true;
        return false;
      };
      if (code == 0) {
        EXPECT_TRUE(name_in("WP.W00"));
      } else {
        EXPECT_EQ(code, 11) << p.out;
        EXPECT_TRUE(name_in("WP.SYS"));
      }
    }
  }
  EXPECT_GT(changes, 9);
}

// Any byte of any record changed, or two records trading places, at the
// last moment before the change check: the run stops with error 11 and
// replaces nothing.
TEST(ChangeCheck, EveryByteOfEveryRecordAndItsPlaceCount) {
  const auto original = database({Rec::station("QB7ZZ").name("Bea"), Rec::station("QA1XYZ").name("Al"),
                                  Rec::station("QD4K").name("Di")});
  const auto corrupt_and_run = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", original);
    // The change check's own open of the database is its third (the first
    // reads the record size, the second is the run's).
    p.on_call = [&](Op op, const std::string& file, int nth) {
      if (op == Op::open && file == "WP.SYS" && nth == 3) change(p.node("WP.SYS")->data);
    };
    const int code = run(p);
    EXPECT_TRUE(p.moves().empty());
    return code;
  };
  for (std::size_t record = 0; record < 3; ++record)
    for (std::size_t byte = 0; byte < NARROW_RECORD_SIZE; ++byte)
      ASSERT_EQ(corrupt_and_run([&](std::vector<std::uint8_t>& db) { db[record * NARROW_RECORD_SIZE + byte] ^= 0x01; }),
                11)
          << "record " << record << " byte " << byte;
  EXPECT_EQ(corrupt_and_run([](std::vector<std::uint8_t>& db) {
              std::swap_ranges(db.begin(), db.begin() + NARROW_RECORD_SIZE, db.begin() + 2 * NARROW_RECORD_SIZE);
            }),
            11);
}

}  // namespace
}  // namespace quivant::testing
