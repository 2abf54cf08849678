#include "analysis/home_bbs_check.hpp"
#include "support/platform_shorthands.hpp"

#include <gtest/gtest.h>

#include "support/worker_pool.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "index/build_pass.hpp"
#include "index/callsign_key.hpp"
#include "support/fake_platform.hpp"
#include "support/text_routines.hpp"
#include "support/record_builder.hpp"
#include "support/stops.hpp"

namespace quivant::testing {
namespace {

constexpr int NOT_REPAIRED = -1;  // left exactly as stored

struct RepairCase {
  const char* what;
  std::vector<Rec> db;             // record n is named "rn"
  std::vector<int> repaired_from;  // per record: the record whose home fields it gets, or NOT_REPAIRED
  std::vector<std::string> kept;   // names in the new database, in key order
};

// The home addresses used below are already in their cleaned form, so the
// build pass rewrites nothing and every change to the old database is the
// check's own.
const char* const KB7 = "KB7ZZ.#32.ZZZ.EU";
const char* const KB7_T = "KB7ZZ.#33.YYY.EU";

Rec kb7() { return Rec().call("KB7ZZ").a_home(KB7).t_home(KB7_T); }

std::vector<RepairCase> repair_cases() {
  return {
      {"bare home BBS callsign in A_HOME, home BBS in another bucket",
       {kb7(), Rec().call("QA1AA").a_home("KB7ZZ").t_home("OLD")},
       {NOT_REPAIRED, 0},
       {"R0", "R1"}},
      {"A_HOME empty: the bare callsign in T_HOME is looked up; both fields copied whatever they hold",
       {Rec().call("KB7ZZ").a_home(KB7), Rec().call("QA1AA").t_home("KB7ZZ")},
       {NOT_REPAIRED, 0},
       {"R0", "R1"}},
      {"a field with one dot is looked up by the part before it",
       {kb7(), Rec().call("QA1AA").a_home("KB7ZZ.EU")},
       {NOT_REPAIRED, 0},
       {"R0", "R1"}},
      {"a malformed address with several dots is looked up by the part before its first dot",
       {kb7(), Rec().call("QA1AA").a_home("KB7ZZ.#32.ZZZ EU")},
       {NOT_REPAIRED, 0},
       {"R0", "R1"}},
      {"A_HOME wins over T_HOME when it is not empty",
       {kb7(), Rec().call("QA1AA").a_home("QC9XX").t_home("KB7ZZ")},
       {NOT_REPAIRED, NOT_REPAIRED},
       {"R0"}},
      {"only the first six characters of the home BBS callsign count",
       {Rec().call("KB7ZZZ").a_home("KB7ZZZ.#32.ZZZ.EU"), Rec().call("QA1AA").a_home("KB7ZZZ9.EU")},
       {NOT_REPAIRED, 0},
       {"R0", "R1"}},
      {"a station naming itself is not repaired",
       {Rec().call("QA1AA").a_home("QA1AA.EU")},
       {NOT_REPAIRED},
       {}},
      {"a station naming itself is not repaired even when a valid record has its callsign",
       {Rec::station("QA1AA"), Rec().call("QA1AA").a_home("QA1AA")},
       {NOT_REPAIRED, NOT_REPAIRED},
       {"R0"}},
      {"a home BBS without a record",
       {kb7(), Rec().call("QA1AA").a_home("QC9XX")},
       {NOT_REPAIRED, NOT_REPAIRED},
       {"R0"}},
      {"a home BBS whose own record is not VALID",
       {Rec().call("KB7ZZ").a_home("KB7ZZ.EU"), Rec().call("QA1AA").a_home("KB7ZZ")},
       {NOT_REPAIRED, NOT_REPAIRED},
       {}},
      {"two records with the home BBS's key: the first, not VALID, decides",
       {Rec().call("KB7ZZ").a_home("KB7ZZ"), kb7(), Rec().call("QA1AA").a_home("KB7ZZ")},
       {NOT_REPAIRED, NOT_REPAIRED, NOT_REPAIRED},
       {"R1"}},
      {"two VALID records with the home BBS's key: the first gives its fields",
       {kb7(), Rec().call("KB7ZZ").a_home("KB7ZZ.#99.XXX.EU"), Rec().call("QA1AA").a_home("KB7ZZ")},
       {NOT_REPAIRED, NOT_REPAIRED, 0},
       {"R0", "R1", "R2"}},
      {"home BBS repaired before its dependant: the dependant gets the new fields",
       {Rec().call("QA1HH").a_home("KB7ZZ"), Rec().call("QC1DD").a_home("QA1HH"), kb7()},
       {2, 0, NOT_REPAIRED},
       {"R2", "R0", "R1"}},
      {"home BBS repaired after its dependant: the dependant stays unrepaired",
       {Rec().call("QC1HH").a_home("KB7ZZ"), Rec().call("QA1DD").a_home("QC1HH"), kb7()},
       {2, NOT_REPAIRED, NOT_REPAIRED},
       {"R2", "R0"}},
  };
}

std::vector<std::uint8_t> named_database(const std::vector<Rec>& records) {
  std::vector<Rec> named = records;
  for (std::size_t n = 0; n < named.size(); ++n) named[n].name(cat({"r", std::to_string(n)}));
  return database(named);
}

const WP_REC* find_by_name(const std::vector<std::uint8_t>& db, std::string_view name, WP_REC& out) {
  for (std::size_t n = 0; n < record_count(db); ++n) {
    out = record_at(db, n);
    if (out.NAME.view() == name) return &out;
  }
  return nullptr;
}

// After a full run the old database, with the check's corrections made in
// place, is generation 00: a repaired record has both home fields of its home
// BBS as that record ends up, CHANGED "I" and nothing else changed; every
// other record is exactly as it was stored. Erased records make an
// erased-records file; none is made when every record could be kept.
TEST(HomeBbsCheck, RepairOutcomes) {
  for (const RepairCase& c : repair_cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.repaired_from.size(), c.db.size());
    const std::vector<std::uint8_t> original = named_database(c.db);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", original);
    ASSERT_EQ(run(p), 0) << p.out;
    const auto& old = p.data("WP.W00");
    ASSERT_EQ(old.size(), original.size());
    for (std::size_t n = 0; n < c.db.size(); ++n) {
      SCOPED_TRACE(cat({"record ", std::to_string(n)}));
      const WP_REC before = record_at(original, n);
      const WP_REC after = record_at(old, n);
      if (c.repaired_from[n] == NOT_REPAIRED) {
        EXPECT_TRUE(std::equal(old.begin() + static_cast<std::ptrdiff_t>(n * NARROW_RECORD_SIZE),
                               old.begin() + static_cast<std::ptrdiff_t>((n + 1) * NARROW_RECORD_SIZE),
                               original.begin() + static_cast<std::ptrdiff_t>(n * NARROW_RECORD_SIZE)));
        continue;
      }
      const WP_REC home = record_at(old, static_cast<std::size_t>(c.repaired_from[n]));
      WP_REC expected = before;
      expected.A_HOME = home.A_HOME;
      expected.T_HOME = home.T_HOME;
      expected.CHANGED = 'I';
      EXPECT_EQ(encode_record(after), encode_record(expected));
    }

    const auto& db = p.data("WP.SYS");
    std::vector<std::string> kept;
    for (std::size_t n = 0; n < record_count(db); ++n) kept.emplace_back(record_at(db, n).NAME.view());
    EXPECT_EQ(kept, c.kept);
    // The repaired form is what the transfer pass carries on.
    for (std::size_t n = 0; n < c.db.size(); ++n) {
      if (c.repaired_from[n] == NOT_REPAIRED) continue;
      WP_REC r;
      ASSERT_NE(find_by_name(db, cat({"R", std::to_string(n)}), r), nullptr);
      EXPECT_EQ(r.A_HOME, record_at(old, n).A_HOME);
      EXPECT_EQ(r.CHANGED, 'I');
    }
    EXPECT_EQ(p.exists("WP.DEL"), c.kept.size() < c.db.size());
    if (p.exists("WP.DEL")) {
      EXPECT_EQ(record_count(p.data("WP.DEL")), c.db.size() - c.kept.size());
    }
  }
}

// What the check wrote to the console.
std::string check_console(const std::string& out) {
  const std::string heading = "\r\nChecking the HomeBBS fields:\r\n";
  const auto from = out.find(heading);
  const auto to = out.find("Sorting database - transferring records:");
  if (from == std::string::npos || to == std::string::npos || to < from) return std::string("<missing>\n") + out;
  return out.substr(from + heading.size(), to - from - heading.size());
}

// Records in the first `buckets` buckets of the key alphabet, each with a
// well-formed home of its own, plus `rejected` records of the rejected bucket.
std::vector<std::uint8_t> spread_over(std::size_t buckets, std::size_t rejected) {
  std::vector<Rec> records;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::string call = std::string(1, KEY_CHARS[b]) + "B1ZZ";
    records.push_back(Rec::station(call));
    records.push_back(Rec::station(call));
  }
  for (std::size_t i = 0; i < rejected; ++i) records.push_back(Rec().call("#1").a_home("X"));
  return database(records);
}

// The check counts non-empty buckets 0..39, not records; the rejected bucket
// is not visited, and an empty bucket leaves no mark.
TEST(HomeBbsCheck, ConsoleCountsNonEmptyBuckets) {
  static const struct {
    std::size_t buckets, rejected;
    std::string_view console;
  } cases[] = {
      {0, 0, " 0\r\n\r\n"},  {0, 3, " 0\r\n\r\n"},   {1, 2, " 1\r\n\r\n"},   {19, 5, " 19\r\n\r\n"},
      {20, 0, ". 20\r\n\r\n"}, {21, 1, ". 21\r\n\r\n"}, {39, 0, ". 39\r\n\r\n"},
  };
  for (const auto& c : cases) {
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", spread_over(c.buckets, c.rejected));
    ASSERT_EQ(run(p), 0);
    EXPECT_EQ(check_console(p.out), c.console) << c.buckets << " buckets, " << c.rejected << " rejected";
  }
}

// Called directly after the build pass: a record is read only when its entry
// is not VALID, and any_erased() tells whether one stayed unrepaired.
TEST(HomeBbsCheck, ReadsOnlyRecordsThatAreNotValid) {
  static const struct {
    const char* what;
    std::vector<Rec> db;
    bool reads;
    bool deleted;
  } cases[] = {
      {"every entry VALID", {Rec::station("QA1AA"), kb7(), Rec::station("1A1AA")}, false, false},
      {"rejected records are not visited", {Rec::station("QA1AA"), Rec().call("#1").a_home("X")}, false, true},
      {"one entry not VALID", {Rec::station("QA1AA"), Rec().call("QB1BB").a_home("QA1AA")}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(c.db));
    auto src = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
    WorkerPool sequential(1);
    RecordChecksum checksum;
    WpIndex TOP = build_index(*src, src->size(), checksum, p.console(), p.interrupt, sequential).TOP;
    Fault next_read;
    next_read.op = Op::read;
    next_read.file = "WP.SYS";
    p.faults.push_back(next_read);
    if (c.reads) {
      EXPECT_THROW(check_home_bbs(TOP, *src, checksum, p.console(), p.interrupt, sequential), Stop);
      continue;
    }
    EXPECT_NO_THROW(check_home_bbs(TOP, *src, checksum, p.console(), p.interrupt, sequential));
    EXPECT_EQ(any_erased(TOP), c.deleted);
  }
}

TEST(HomeBbsCheck, RepairMarksTheEntryValidAndLeavesTheIndexInOrder) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database({Rec().call("QB1BB").a_home("QA1AA"), Rec::station("QA1AA"),
                            Rec().call("QC1CC").a_home("QZ9ZZ")}));
  auto src = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
  WorkerPool sequential(1);
  RecordChecksum checksum;
  WpIndex TOP = build_index(*src, src->size(), checksum, p.console(), p.interrupt, sequential).TOP;
  check_home_bbs(TOP, *src, checksum, p.console(), p.interrupt, sequential);
  ASSERT_TRUE(src->flush());
  const auto q = TOP.bucket(digit_value('Q'));
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].POSN, 1u);
  EXPECT_TRUE(q[0].VALID);
  EXPECT_EQ(q[1].POSN, 0u);
  EXPECT_TRUE(q[1].VALID);
  EXPECT_EQ(q[2].POSN, 2u);
  EXPECT_FALSE(q[2].VALID);
  EXPECT_TRUE(any_erased(TOP));
  // One bucket holds entries.
  EXPECT_TRUE(p.out.ends_with("Checking the HomeBBS fields:\r\n 1\r\n\r\n")) << p.out;
  const WP_REC repaired = record_at(p.data("WP.SYS"), 0);
  EXPECT_EQ(repaired.A_HOME.view(), "QA1AA.#32.ZZZ.EU");
  EXPECT_EQ(repaired.CHANGED, 'I');
}

}  // namespace
}  // namespace quivant::testing
