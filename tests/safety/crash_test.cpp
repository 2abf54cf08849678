// A crash of the machine (a power cut, the OOM killer, SIGKILL) after any
// call of a run, and then the next run: every record is exactly once in the
// database or the erased-records file, the newest backup is the database as
// the run corrected it, and a run that got as far as "Done." left the sorted
// database under its name. The fake keeps of each file and directory only
// what was made durable when the crash comes.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver/driver_test_support.hpp"

namespace quivant::testing {
namespace {

struct CrashNow {};  // the machine stops, in the middle of whatever it did

// Stations, each with a date of its own by which it is followed: some the
// build pass corrects in place (a home field in small letters), some the
// home BBS check repairs in place (a bare home BBS), some erased (a
// lower-case callsign, no home field).
std::vector<Rec> stations() {
  std::vector<Rec> out;
  for (int i = 0; i < 12; ++i) {
    std::string call = std::string("QB") + static_cast<char>('A' + i) + "XY";
    Rec r = Rec::station(call);
    switch (i % 6) {
      case 1: r = Rec().call("bad" + std::to_string(i)).a_home("X.Y.Z"); break;
      case 2: r = Rec().call(call).a_home("qb" + std::string(1, static_cast<char>('a' + i)) + "xy.#32.zzz.eu"); break;
      case 3: r = Rec().call(call); break;
      case 4: r = Rec().call(call).a_home("QBAXY"); break;
      default: break;
    }
    out.push_back(r.a_date(1000 + i));
  }
  return out;
}

// The dates of the whole records of a 194-byte file.
std::multiset<std::int32_t> dates(const std::vector<std::uint8_t>& db) {
  std::multiset<std::int32_t> out;
  for (std::size_t n = 0; n < record_count(db); ++n) out.insert(record_at(db, n).A_DATE);
  return out;
}

std::vector<std::uint8_t> erased_before() {
  auto bytes = database({Rec().call("old1").a_date(1), Rec().call("old2").a_date(2)});
  bytes.insert(bytes.end(), {'s', 't', 'r', 'a', 'y'});  // a partial record, taken back too
  return bytes;
}

void setup(FakePlatform& p, bool hard_links) {
  p.hard_links = hard_links;
  p.put("WP.SYS", database(stations()));
  p.put("WP.DEL", erased_before());
  p.put("WP.W00", bytes_of("an earlier generation"));
}

TEST(Crash, AfterAnyCallTheNextRunKeepsEveryRecordOnce) {
  for (const bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    // The run without a crash.
    FakePlatform ref({"--record-size=194", "/L", "WP.SYS"});
    setup(ref, hard_links);
    ASSERT_EQ(run(ref), 0) << ref.out;
    const auto sorted = ref.data("WP.SYS"), corrected = ref.data("WP.W00");
    std::multiset<std::int32_t> all = dates(database(stations()));
    all.insert(1);
    all.insert(2);

    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
      setup(p, hard_links);
      int calls = 0;
      bool crashed = false;
      std::string last_call;
      p.on_call = [&](Op op, const std::string& file, int) {
        if (crashed || ++calls != n) return;
        crashed = true;
        last_call = std::string(op_name(op)) + " " + file;
        throw CrashNow{};
      };
      bool done = false;
      try {
        done = run(p) == 0;
      } catch (const CrashNow&) {
      }
      p.on_call = nullptr;
      p.crash();
      SCOPED_TRACE(crashed ? "crash before " + last_call : std::string("crash after Done."));
      if (!crashed) {
        ASSERT_TRUE(done) << p.out;
        EXPECT_EQ(p.data("WP.SYS"), sorted) << "the sorted database lost its name";
        EXPECT_EQ(p.data("WP.W00"), corrected);
      }

      p.out.clear();
      ASSERT_EQ(run(p), 0) << p.out;
      std::multiset<std::int32_t> found = dates(p.data("WP.SYS"));
      const auto erased = dates(p.data("WP.DEL"));
      found.insert(erased.begin(), erased.end());
      EXPECT_EQ(found, all) << "records lost or doubled";
      // Sorting the sorted database changes nothing: either run's backup.
      const bool first_replaced = p.exists("WP.W01") && p.data("WP.W01") == corrected;
      EXPECT_TRUE(p.data("WP.W00") == corrected || (first_replaced && p.data("WP.W00") == sorted))
          << "the newest backup is not the database as the run corrected it";
      EXPECT_EQ(p.data("WP.SYS"), sorted);
      EXPECT_FALSE(p.exists("WP.JNL"));
      if (!crashed) break;
    }
  }
}

// A stopped run takes back what it appended to .DEL durably before its
// journal goes: the journal's removal may reach the disk on its own, before
// any further sync (a file system writes its directories out sooner or
// later), and .DEL must not then come back longer after a crash.
TEST(Crash, AStoppedRunsTakeBackIsDurableBeforeItsJournalGoes) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  setup(p, true);
  p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});  // error 12, after every file was synced
  ASSERT_EQ(run(p), 12) << p.out;
  EXPECT_FALSE(p.exists("WP.JNL"));
  p.commit_directories();
  p.crash();
  p.faults.clear();
  p.out.clear();
  ASSERT_EQ(run(p), 0) << p.out;
  std::multiset<std::int32_t> found = dates(p.data("WP.SYS"));
  const auto erased = dates(p.data("WP.DEL"));
  found.insert(erased.begin(), erased.end());
  std::multiset<std::int32_t> all = dates(database(stations()));
  all.insert(1);
  all.insert(2);
  EXPECT_EQ(found, all) << "records lost or doubled";
}


// A stopped run leaves .DEL byte for byte as it found it, its partial last
// record included: one record and 50 bytes, and a replacement that fails
// (error 12). The same when the machine stops after any call of that run
// and the next run fails in the same way.
TEST(Crash, AStoppedRunLeavesTheErasedRecordsFileAsItWas) {
  const auto one_and_a_half = [] {
    auto bytes = database({Rec().call("old1").a_date(1)});
    bytes.insert(bytes.end(), 50, 'z');
    return bytes;
  }();
  const auto setup_failing = [&](FakePlatform& p) {
    p.put("WP.SYS", database(stations()));
    p.put("WP.DEL", one_and_a_half);
    p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});
  };
  {
    FakePlatform p({"--record-size=194", "WP.SYS"});
    setup_failing(p);
    ASSERT_EQ(run(p), 12) << p.out;
    EXPECT_EQ(p.data("WP.DEL"), one_and_a_half);
    EXPECT_FALSE(p.exists("WP.JNL"));
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    setup_failing(p);
    int calls = 0;
    bool crashed = false;
    p.on_call = [&](Op, const std::string&, int) {
      if (crashed || ++calls != n) return;
      crashed = true;
      throw CrashNow{};
    };
    try {
      (void)run(p);
    } catch (const CrashNow&) {
    }
    p.on_call = nullptr;
    p.crash();
    p.faults = {Fault{Op::replace, 1, "WP.$$$", 0}};
    p.out.clear();
    ASSERT_EQ(run(p), 12) << p.out;
    EXPECT_EQ(p.data("WP.DEL"), one_and_a_half);
    EXPECT_FALSE(p.exists("WP.JNL"));
    if (!crashed) break;
  }
}

}  // namespace
}  // namespace quivant::testing
