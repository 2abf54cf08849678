// A failed read, write, flush, sync or close anywhere in a run stops it with
// error 100 or 101 naming the file, before anything is renamed: the database
// keeps its name and its records, the backups stay where they are, the
// erased-records file keeps what earlier runs put there, and the run never
// says "Done.".

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

// A small run that touches every file and every kind of record I/O: records
// cleaned in place and one repaired from its home BBS (writes into the
// database, and the repair's two reads), records erased (writes into an
// existing erased-records file, whose last two records the positioning reads),
// and the listing, prefix index and HROUTE file.
std::vector<std::uint8_t> the_database() {
  return database({
      Rec::station("QB7XYZ").name("jean paul").a_zip("ab1 2cd").a_qth("new_york"),
      Rec().call("QA1AAA").a_home("qa1aaa.#32.zzz.eu,"),      // cleaned in place
      Rec().call("QC3AAA").a_home("QB7XYZ"),                   // repaired from QB7XYZ
      Rec().call("bad").a_home("BAD.#32.ZZZ.EU"),              // unusable callsign: erased
      Rec().call("QD4AAA").a_home("QZ9ZZZ"),                   // home unknown: erased
      Rec::station("QA1BBB").seen(7),
      Rec().call("QE5AAA").t_home("qe5aaa@QB7XYZ.#32.ZZZ.EU"), // cleaned in place
  });
}

const std::vector<std::uint8_t> kOldErased = database(
    {Rec().call("OLD1"), Rec().call("OLD2"), Rec().call("OLD3"), Rec().call("OLD4")});
const std::vector<std::uint8_t> kGeneration0 = database({Rec::station("GEN0")});
const std::vector<std::uint8_t> kGeneration1 = database({Rec::station("GEN1")});

// The console of a FakePlatform refers to its own member: the platform is
// filled in place, never moved.
void fill(FakePlatform& p) {
  p.put("WP.SYS", the_database());
  p.put("WP.DEL", kOldErased);
  p.put("WP.W00", kGeneration0);
  p.put("WP.W01", kGeneration1);
}

const std::vector<std::string> kSwitches = {"/H", "/L", "/X", "WP.SYS"};

struct FaultSite {
  Op op;
  const char* file;
  std::string call(int k) const { return std::string(op_name(op)) + " " + std::to_string(k) + " of " + file; }
};

// Every operation on every file that this run performs at least once.
const FaultSite kSites[] = {
    {Op::read, "WP.SYS"},      {Op::read, "WP.DEL"},

    {Op::write, "WP.SYS"},     {Op::write, "WP.$$$"},      {Op::write, "WP.DEL"},
    {Op::write, "WP.LST"},     {Op::write, "WP.IDX"},      {Op::write, "HROUTE.FBB"},

    {Op::flush, "WP.SYS"},     {Op::flush, "WP.$$$"},      {Op::flush, "WP.DEL"},
    {Op::flush, "WP.LST"},     {Op::flush, "WP.IDX"},      {Op::flush, "HROUTE.FBB"},

    {Op::sync, "WP.SYS"},      {Op::sync, "WP.$$$"},       {Op::sync, "WP.DEL"},

    {Op::close, "WP.SYS"},     {Op::close, "WP.$$$"},      {Op::close, "WP.LST"},
    {Op::close, "WP.IDX"},     {Op::close, "HROUTE.FBB"},
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run without faults: it succeeds, and its WP.W00 is the database as
    // the passes corrected it in place.
    FakePlatform p(with_record_size(kSwitches));
    fill(p);
    ASSERT_EQ(run(p), 0) << p.out;
    ASSERT_NE(p.out.find("Done."), std::string::npos);
    corrected_ = p.data("WP.W00");
    original_ = the_database();
    ASSERT_EQ(corrected_.size(), original_.size());
    ASSERT_NE(corrected_, original_) << "the run should correct records in place";
  }

  // Each record of the database is as it was or as the passes corrected it.
  void expect_database_intact(const FakePlatform& p, const std::string& what) const {
    ASSERT_TRUE(p.exists("WP.SYS")) << what;
    const auto& db = p.data("WP.SYS");
    ASSERT_EQ(db.size(), original_.size()) << what;
    for (std::size_t n = 0; n < record_count(db); ++n) {
      const auto at = static_cast<std::ptrdiff_t>(n * NARROW_RECORD_SIZE);
      const auto end = at + static_cast<std::ptrdiff_t>(NARROW_RECORD_SIZE);
      const bool as_before = std::equal(db.begin() + at, db.begin() + end, original_.begin() + at);
      const bool as_corrected = std::equal(db.begin() + at, db.begin() + end, corrected_.begin() + at);
      EXPECT_TRUE(as_before || as_corrected) << what << ": record " << n;
    }
  }

  std::vector<std::uint8_t> original_;
  std::vector<std::uint8_t> corrected_;
};

TEST_F(FaultInjection, EveryFailedOperationStopsTheRunAndKeepsTheDatabase) {
  // With one thread, and with the passes' chunks on eight.
  for (const unsigned threads : {1u, 8u})
  for (const FaultSite& site : kSites) {
    const bool reading = site.op == Op::read;
    const std::string expected_end =
        std::string(reading ? "*** ERROR 100: Disk read error.\r\n" : "*** ERROR 101: Disk write error.\r\n") +
        std::string(13, ' ') + site.file + "\r\n" + std::string(13, ' ') + kFaultReason + "\r\n";
    int injected = 0;
    for (int k = 1;; ++k) {
      FakePlatform p(with_record_size(kSwitches));
      p.cpus = threads;
      fill(p);
      p.faults.push_back(Fault{site.op, k, site.file});
      const int code = run(p);
      if (p.faults[0].seen < k) {
        // The run made fewer than k such calls: it must have gone through.
        EXPECT_EQ(code, 0) << site.call(k) << "\n" << p.out;
        break;
      }
      ++injected;
      const std::string what = site.call(k) + " on " + std::to_string(threads) + " threads";
      EXPECT_EQ(code, reading ? 100 : 101) << what;
      EXPECT_TRUE(p.out.ends_with(expected_end)) << what << "\n" << p.out;
      EXPECT_EQ(p.out.find("Renaming files."), std::string::npos) << what;
      EXPECT_EQ(p.out.find("Done."), std::string::npos) << what;
      // Nothing was erased, renamed or linked: no generation moved.
      EXPECT_TRUE(p.moves().empty()) << what;
      EXPECT_EQ(p.data("WP.W00"), kGeneration0) << what;
      EXPECT_EQ(p.data("WP.W01"), kGeneration1) << what;
      EXPECT_FALSE(p.exists("WP.W02")) << what;
      expect_database_intact(p, what);
      // Nothing is cleaned up; the first read of the database, the record
      // size's, comes before any file is made.
      EXPECT_EQ(p.exists("WP.$$$"), !(reading && std::string_view(site.file) == "WP.SYS" && k == 1)) << what;
      // What the run appended is taken back: the database still holds it.
      EXPECT_EQ(p.data("WP.DEL"), kOldErased) << what;
      if (::testing::Test::HasFailure()) return;  // one broken site is enough to read
    }
    EXPECT_GT(injected, 0) << site.call(1) << " never happens in this run";
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// A database of many chunks: a failed read or write of a record anywhere in
// the passes stops the run with the same error, file and exit code whatever
// the number of threads, and nothing is renamed. The outputs are written in
// walk order, so a fault there comes at the same place, with the same console.
// (Which chunk makes the third read of the database depends on the threads.)
TEST(FaultInjectionThreads, AFaultInAWorkerIsReportedAsInASequentialRun) {
  std::vector<Rec> records;
  for (int i = 0; i < 5000; ++i) {
    std::string call = "Q";
    call += static_cast<char>('A' + i % 26);
    call += std::to_string(i % 10);
    records.push_back(i % 3 == 0 ? Rec().call(call).a_home(call + ".#32.zzz.eu,") : Rec::station(call));
  }
  records.push_back(Rec().call("bad").a_home("X"));
  const auto db = database(records);
  static const struct {
    const char* what;
    Op op;
    const char* file;
    int nth;
  } faults[] = {
      {"a chunk read", Op::read, "WP.SYS", 3},
      {"an in-place correction", Op::write, "WP.SYS", 2},
      {"a slice of the new database", Op::write, "WP.$$$", 3},
      {"the erased records", Op::write, "WP.DEL", 1},
  };
  for (const auto& f : faults) {
    std::string reference;
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << f.what << ", " << threads << " threads");
      FakePlatform p({"--record-size=194", "/L", "/X", "WP.SYS"});
      p.cpus = threads;
      p.put("WP.SYS", db);
      p.faults.push_back(Fault{f.op, f.nth, f.file, 0});
      const int code = run(p);
      EXPECT_TRUE(code == 100 || code == 101) << p.out;
      EXPECT_EQ(p.out.find("Renaming files."), std::string::npos);
      EXPECT_TRUE(p.moves().empty());
      if (std::string(f.file) != "WP.SYS") {
        // Written by the in-order part: the same call whatever the threads.
        if (reference.empty()) {
          reference = p.out;
        } else {
          EXPECT_EQ(p.out, reference);
        }
      } else {
        EXPECT_TRUE(p.out.ends_with(std::string(13, ' ') + "WP.SYS\r\n" + std::string(13, ' ') + kFaultReason + "\r\n"))
            << p.out;
      }
    }
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// A database of several chunks, with a correction in each, and enough kept
// records for several slices of the transfer.
std::vector<std::uint8_t> many_chunks() {
  std::vector<Rec> records;
  for (int i = 0; i < 2000; ++i) {
    std::string call = "QB";
    call += static_cast<char>('A' + i % 26);
    call += static_cast<char>('A' + i / 26 % 26);
    call += static_cast<char>('A' + i / 676);
    records.push_back(i % 100 == 0 ? Rec().call(call).a_home("qb7xyz.#32.zzz.eu") : Rec::station(call));
  }
  return database(records);
}

// Once a write of the database's corrections or of the new database's
// records has failed, no further one is tried: the file is no longer what
// the run believes it is, with one thread and with many.
TEST(FaultInjectionStops, NoWriteAfterAFailedOne) {
  for (const unsigned threads : {1u, 8u})
    for (const char* file : {"WP.SYS", "WP.$$$"}) {
      SCOPED_TRACE(::testing::Message() << file << " on " << threads << " threads");
      FakePlatform p({"--record-size=194", "WP.SYS"});
      p.cpus = threads;
      p.put("WP.SYS", many_chunks());
      p.faults.push_back(Fault{Op::write, 1, file});
      EXPECT_EQ(run(p), 101) << p.out;
      EXPECT_EQ(p.count(Op::write, file), 1);
    }
}

// A stopped run takes back what it added to the erased-records file while it
// still holds the database's lock: no other run can come between.
TEST(FaultInjectionStops, TheLockIsHeldThroughTheTakeBack) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});
  int locks_at_take_back = -1;
  p.on_call = [&](Op op, const std::string& file, int) {
    if (op == Op::truncate && file == "WP.DEL") locks_at_take_back = p.node("WP.SYS")->locks;
  };
  EXPECT_EQ(run(p), 12);
  EXPECT_GT(locks_at_take_back, 0);
  EXPECT_EQ(p.node("WP.SYS")->locks, 0);  // released when the run ended
}

}  // namespace
}  // namespace quivant::testing
