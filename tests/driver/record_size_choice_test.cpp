// The record size of a run: given, or told from the records before anything
// is written; the same run on 194- and on 202-byte records.

#include "driver/record_size_choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

const std::string kWideLine = "Records are 202 bytes long (64-bit Linux FBB).\r\n";
const std::string kHint = "Give --record-size=194 or --record-size=202 before the file name.";

// Erased records of an earlier run, with their dates set as a board sets
// them.
std::vector<Rec> realistic_erased() {
  std::vector<Rec> out;
  for (int i = 0; i < 12; ++i)
    out.push_back(Rec::station(std::string("QZ") + static_cast<char>('0' + i % 10) + static_cast<char>('A' + i) + "OL")
                      .a_date(725846400 + i * 86400)
                      .t_date(725846400 + i * 3600));
  return out;
}

// A run on `db` with these parameters; the fake afterwards.
struct Ran {
  int code;
  std::unique_ptr<FakePlatform> p;
};
Ran run_on(const std::vector<std::string>& parameters, const std::vector<std::uint8_t>& db,
           const std::vector<std::uint8_t>* erased = nullptr) {
  auto p = std::make_unique<FakePlatform>(parameters);
  p->put("WP.SYS", db);
  if (erased) p->put("WP.DEL", *erased);
  const int code = run(*p);
  return {code, std::move(p)};
}

// The same records in 202 bytes give the same run: the same console but for
// one line, the same text files, and the record files in 202 bytes. A
// partial record at the end and an erased-records file of the run's own
// size with one at its end are handled alike.
TEST(RecordSizeChoice, TheSameRecordsIn202BytesGiveTheSameRun) {
  std::vector<std::uint8_t> narrow = database(mixed_records());
  std::vector<std::uint8_t> erased = database({Rec::station("QZ9OLD")});
  for (const bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "with partial records" : "whole records");
    if (tail) {
      narrow.resize(narrow.size() + 80, 'x');
      erased.resize(erased.size() + 9, 'y');
    }
    const std::vector<std::uint8_t> wide = widened(narrow), wide_erased = widened(erased);
    const Ran n = run_on({"--record-size=194", "/H", "/L", "/X", "WP.SYS"}, narrow, &erased);
    const Ran w = run_on({"--record-size=202", "/H", "/L", "/X", "WP.SYS"}, wide, &wide_erased);
    ASSERT_EQ(n.code, 0) << n.p->out;
    ASSERT_EQ(w.code, 0) << w.p->out;

    const std::string records_line = "WP Database currently has 4 records.\r\n";
    std::string expected_console = n.p->out;
    expected_console.insert(expected_console.find(records_line) + records_line.size(), kWideLine);
    EXPECT_EQ(w.p->out, expected_console);
    if (tail) {
      EXPECT_NE(w.p->out.find(kWideLine + "*** WARNING: 80 bytes after"), std::string::npos);
    }
    for (const char* text : {"WP.LST", "WP.IDX", "HROUTE.FBB"}) EXPECT_EQ(w.p->text(text), n.p->text(text)) << text;
    for (const char* records : {"WP.SYS", "WP.W00", "WP.DEL"})
      EXPECT_EQ(w.p->data(records), widened(n.p->data(records))) << records;
  }
}

TEST(RecordSizeChoice, TheRealBoardsFileKeepsEveryRecord) {
  const std::string board = read_fixture("wp-board-202.sys");
  const std::vector<std::uint8_t> db(board.begin(), board.end());
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{"WP.SYS"}, std::vector<std::string>{"--record-size=202", "WP.SYS"}}) {
    const Ran r = run_on(parameters, db);
    ASSERT_EQ(r.code, 0) << r.p->out;
    EXPECT_NE(r.p->out.find("WP Database currently has 10 records.\r\n" + kWideLine), std::string::npos);
    EXPECT_EQ(r.p->data("WP.SYS").size(), db.size());
    EXPECT_FALSE(r.p->exists("WP.DEL"));
    std::vector<std::string> calls = callsigns(narrowed(r.p->data("WP.SYS")));
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.size(), 10u);
  }
}

// Bytes whose record size the rule cannot tell stop the run with error 14
// before anything is created or written; given the size, the run goes on.
TEST(RecordSizeChoice, RecordsThatCannotTellStopTheRunUntouched) {
  std::vector<std::uint8_t> random(64 * 202);
  std::uint32_t x = 7;
  for (auto& b : random) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (const std::vector<std::uint8_t>& db : {std::vector<std::uint8_t>(19594, 0), random}) {
    FakePlatform p({"/L", "WP.SYS"});
    p.put("WP.SYS", db);
    EXPECT_EQ(run(p), 14);
    EXPECT_EQ(p.out, kNoEms + kBannerHeading +
                         lines({"Initialising.", "*** ERROR 14: Can't tell the record size of the database.",
                                blanks(13) + "WP.SYS", blanks(13) + kHint}));
    EXPECT_EQ(p.count(Op::create), 0);
    EXPECT_EQ(p.count(Op::write), 0);
    EXPECT_EQ(p.opened_for_writing, std::vector<std::string>{});
    EXPECT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.data("WP.SYS"), db);

    FakePlatform given({"--record-size=202", "WP.SYS"});
    given.put("WP.SYS", db);
    EXPECT_EQ(run(given), 0) << given.out;
  }
}

// Only exactly --record-size=194 or =202 gives the size, the last one
// counts, and only where a switch may stand; anything else beginning with
// --record-size stops the run at once. The database is zeros of both
// sizes, which the records cannot tell: a size given is taken.
TEST(RecordSizeChoice, TheOption) {
  const std::vector<std::uint8_t> zeros(19594, 0);  // 101 records of 194 bytes, 97 of 202
  enum class Ends { taken, untold, bad };
  static const struct {
    std::vector<std::string> parameters;
    Ends ends;
    bool wide;  // the run took the records as 202 bytes long
  } cases[] = {
      {{"--record-size=202", "WP.SYS"}, Ends::taken, true},
      {{"--record-size=202", "/L", "--record-size=194", "WP.SYS"}, Ends::taken, false},
      {{"--record-size=194", "--record-size=202", "WP.SYS"}, Ends::taken, true},
      {{"WP.SYS", "--record-size=202"}, Ends::untold, false},  // after the file specification: ignored
      {{"--record-size=200", "WP.SYS"}, Ends::bad, false},
      {{"--record-size", "WP.SYS"}, Ends::bad, false},
      {{"--record-size=", "WP.SYS"}, Ends::bad, false},
      {{"--record-size=2020", "WP.SYS"}, Ends::bad, false},
      {{"--record-sizes=194", "WP.SYS"}, Ends::bad, false},
      {{"--record-size=194", "--record-size=0", "WP.SYS"}, Ends::bad, false},
      {{"--record-size=9"}, Ends::bad, false},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& s : c.parameters) typed += "[" + s + "]";
    SCOPED_TRACE(typed);
    const Ran r = run_on(c.parameters, zeros);
    switch (c.ends) {
      case Ends::taken:
        EXPECT_EQ(r.code, 0) << r.p->out;
        EXPECT_EQ(r.p->out.find(kWideLine) != std::string::npos, c.wide);
        break;
      case Ends::untold:
        EXPECT_EQ(r.code, 14) << r.p->out;
        EXPECT_TRUE(r.p->out.ends_with(lines({"*** ERROR 14: Can't tell the record size of the database.",
                                              blanks(13) + "WP.SYS", blanks(13) + kHint})))
            << r.p->out;
        break;
      case Ends::bad:
        EXPECT_EQ(r.code, 14) << r.p->out;
        EXPECT_EQ(r.p->out, kNoEms + kBannerHeading + lines({kHint}));
        EXPECT_EQ(r.p->count(Op::open) + r.p->count(Op::lock) + r.p->count(Op::create), 0);
        break;
    }
  }
  // The help wins over a bad size, as it does over a run.
  const Ran help = run_on({"--record-size=9", "--help"}, zeros);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.p->out.find("Syntax:"), std::string::npos);
}

// The same records in the real boards' files, each in its own size and in
// the other: a size given is taken where it is the records' own, and where
// the records clearly read as the other it stops the run with error 14
// before anything is opened for writing or made.
TEST(RecordSizeChoice, AGivenSizeMustAgreeWithTheRecords) {
  const std::string text194 = read_fixture("wp-board-194.sys"), text202 = read_fixture("wp-board-202.sys");
  const std::vector<std::uint8_t> board194(text194.begin(), text194.end()), board202(text202.begin(), text202.end());
  static const struct {
    const char* what;
    std::size_t records, given;
    int code;
  } cases[] = {
      {"the 32-bit board's file", 194, 194, 0},
      {"the 32-bit board's file", 194, 202, 14},
      {"the 64-bit board's file", 202, 202, 0},
      {"the 64-bit board's file", 202, 194, 14},
      {"the 32-bit board's records widened", 202, 194, 14},
      {"the 64-bit board's records narrowed", 194, 202, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", --record-size=" << c.given);
    const bool narrowed_64 = std::string_view(c.what).find("narrowed") != std::string_view::npos;
    const bool widened_32 = std::string_view(c.what).find("widened") != std::string_view::npos;
    const std::vector<std::uint8_t> db = narrowed_64  ? narrowed(board202)
                                         : widened_32 ? widened(board194)
                                         : c.records == 194 ? board194
                                                            : board202;
    FakePlatform p({"--record-size=" + std::to_string(c.given), "WP.SYS"});
    p.put("WP.SYS", db);
    EXPECT_EQ(run(p), c.code) << p.out;
    if (c.code == 0) continue;
    const std::string reason = "The records are " + std::to_string(c.records) +
                               " bytes long: --record-size=" + std::to_string(c.given) + " is not taken.";
    EXPECT_EQ(p.out, kNoEms + kBannerHeading +
                         lines({"Initialising.", "*** ERROR 14: Can't tell the record size of the database.",
                                blanks(13) + "WP.SYS", blanks(13) + reason}));
    EXPECT_EQ(p.opened_for_writing, std::vector<std::string>{});
    EXPECT_EQ(p.count(Op::create) + p.count(Op::write), 0);
    EXPECT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.data("WP.SYS"), db);
  }
}

// An erased-records file of the other size stops the run with error 6
// before the build pass writes anything into the database.
TEST(RecordSizeChoice, AnErasedRecordsFileOfTheOtherSizeIsRefused) {
  const std::vector<std::uint8_t> narrow = database(mixed_records());
  const std::vector<std::uint8_t> old_narrow = database(realistic_erased());
  static const struct {
    std::size_t database, erased;
    std::size_t tail;  // bytes of a partial record after the erased records
    const char* reason;
  } cases[] = {
      {202, 194, 0, "It holds 194-byte records, the database 202-byte ones."},
      {194, 202, 0, "It holds 202-byte records, the database 194-byte ones."},
      {194, 202, 57, "It holds 202-byte records, the database 194-byte ones."},
      {202, 194, 57, "It holds 194-byte records, the database 202-byte ones."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.database << ", tail " << c.tail);
    const std::vector<std::uint8_t> db = c.database == 202 ? widened(narrow) : narrow;
    std::vector<std::uint8_t> erased = c.erased == 202 ? widened(old_narrow) : old_narrow;
    erased.insert(erased.end(), c.tail, 'x');
    const Ran r = run_on({c.database == 202 ? "--record-size=202" : "--record-size=194", "WP.SYS"}, db, &erased);
    EXPECT_EQ(r.code, 6);
    EXPECT_TRUE(r.p->out.ends_with(
        lines({"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.DEL", blanks(13) + c.reason})))
        << r.p->out;
    EXPECT_EQ(r.p->data("WP.SYS"), db);
    EXPECT_EQ(r.p->data("WP.DEL"), erased);
  }
}

// A file that holds no whole record, as a stopped run may leave it, takes
// the records of either size; one record of 194 bytes is of 194 bytes.
TEST(RecordSizeChoice, AShortErasedRecordsFileIsTakenAsItIs) {
  const std::vector<std::uint8_t> wide = widened(database(mixed_records()));
  const std::vector<std::uint8_t> one = database({Rec::station("QZ9OLD").a_date(725846400).t_date(725846400)});
  static const struct {
    std::size_t bytes;  // of a 194-byte record
    int code;
  } cases[] = {{0, 0}, {7, 0}, {193, 0}, {194, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<std::uint8_t> erased(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(c.bytes));
    const Ran r = run_on({"--record-size=202", "WP.SYS"}, wide, &erased);
    EXPECT_EQ(r.code, c.code) << r.p->out;
    if (c.code == 0) {
      EXPECT_EQ(r.p->data("WP.DEL").size(), WIDE_RECORD_SIZE);  // the one erased record, over the partial one
    } else {
      EXPECT_EQ(r.p->data("WP.DEL"), erased);
    }
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// The 194-byte records of a file, by callsign (bytes 0-6, NUL-ended).
std::map<std::string, std::vector<std::uint8_t>> by_callsign_194(const std::vector<std::uint8_t>& file) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at + 194 <= file.size(); at += 194) {
    const auto r = file.begin() + static_cast<std::ptrdiff_t>(at);
    out[std::string(reinterpret_cast<const char*>(&*r))] = std::vector<std::uint8_t>(r, r + 194);
  }
  return out;
}
std::string text_at(const std::vector<std::uint8_t>& r, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(r.data() + at));
}

// The 32-bit board's own file, its record size not given: read as 194
// bytes, 16 records kept, DG3JLB (its home BBS is itself) and EA5XYZ (its
// home has no record) erased, F5ZZZ's bare home repaired (CHANGED "I"),
// EA3XYZ's name and QTH normalised, SEEN and both dates (bytes 22-31) of
// every record as they were.
TEST(RecordSizeChoice, The32BitBoardsFileIsReadAs194Bytes) {
  const std::string text = read_fixture("wp-board-194.sys");
  const std::vector<std::uint8_t> board(text.begin(), text.end());
  const Ran r = run_on({"WP.SYS"}, board);
  ASSERT_EQ(r.code, 0) << r.p->out;
  EXPECT_NE(r.p->out.find("WP Database currently has 18 records.\r\n"), std::string::npos);
  EXPECT_EQ(r.p->out.find(kWideLine), std::string::npos);
  const auto before = by_callsign_194(board), kept = by_callsign_194(r.p->data("WP.SYS")),
             erased = by_callsign_194(r.p->data("WP.DEL"));
  EXPECT_EQ(r.p->data("WP.SYS").size(), 16u * 194u);
  EXPECT_EQ(kept.size(), 16u);
  EXPECT_EQ(r.p->data("WP.DEL").size(), 2u * 194u);
  EXPECT_TRUE(erased.count("DG3JLB") && erased.count("EA5XYZ"));
  for (const auto& [call, record] : kept) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(before.count(call));
    const auto& old = before.at(call);
    EXPECT_TRUE(std::equal(record.begin() + 22, record.begin() + 32, old.begin() + 22));  // SEEN, A_DATE, T_DATE
  }
  ASSERT_TRUE(kept.count("F5ZZZ") && kept.count("EA3XYZ"));
  EXPECT_EQ(text_at(kept.at("F5ZZZ"), 32), "F6FBB.FMLR.FRA.EU");  // A_HOME
  EXPECT_EQ(kept.at("F5ZZZ")[21], 'I');                            // CHANGED
  EXPECT_NE(text_at(kept.at("EA3XYZ"), 7), "jordi_maria");         // NAME
  EXPECT_NE(text_at(kept.at("EA3XYZ"), 132), "barcelona");         // A_QTH
}

// One record of the 64-bit board's file with the upper half of its T_DATE
// (bytes 36-39 of record 4) set to 01 00 00 00 does not turn the file: its
// records are read as 202 bytes long, and every one of the ten is in the new
// database or the erased records, in 202 bytes.
TEST(RecordSizeChoice, OneDamagedDateDoesNotTurnTheFile) {
  const std::string text = read_fixture("wp-board-202.sys");
  std::vector<std::uint8_t> board(text.begin(), text.end());
  board[4 * 202 + 36] = 0x01, board[4 * 202 + 37] = 0, board[4 * 202 + 38] = 0, board[4 * 202 + 39] = 0;
  const Ran r = run_on({"/L", "WP.SYS"}, board);
  ASSERT_EQ(r.code, 0) << r.p->out;
  EXPECT_NE(r.p->out.find("WP Database currently has 10 records.\r\n" + kWideLine), std::string::npos) << r.p->out;
  const std::size_t kept = r.p->data("WP.SYS").size(), erased = r.p->exists("WP.DEL") ? r.p->data("WP.DEL").size() : 0;
  EXPECT_EQ(kept % 202, 0u);
  EXPECT_EQ(kept + erased, 2020u);
  EXPECT_EQ(r.p->data("WP.W00").size(), 2020u);
}

// An erased-records file whose records do not clearly read as either size
// (random bytes, or records of the other size mostly written over) is no
// reason to stop: the run appends to it at the database's size, after its
// last whole record of that size, and keeps what it held.
TEST(RecordSizeChoice, ADamagedErasedRecordsFileIsAppendedTo) {
  const std::vector<std::uint8_t> narrow = database(mixed_records());
  std::vector<std::uint8_t> random(202 * 12 + 77);
  std::uint32_t x = 29;
  for (auto& b : random) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (const std::size_t size : {std::size_t{194}, std::size_t{202}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> db = size == 202 ? widened(narrow) : narrow;
    const Ran r = run_on({"WP.SYS"}, db, &random);
    ASSERT_EQ(r.code, 0) << r.p->out;
    const std::vector<std::uint8_t>& del = r.p->data("WP.DEL");
    const std::size_t whole = random.size() / size * size;
    ASSERT_GT(del.size(), whole);
    EXPECT_EQ((del.size() - whole) % size, 0u);
    EXPECT_TRUE(std::equal(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(whole), del.begin()));
  }
}

}  // namespace
}  // namespace quivant::testing
