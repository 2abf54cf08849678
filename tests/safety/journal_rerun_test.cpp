// A run killed (its process gone, what it wrote kept) or crashed (only what
// was made durable kept) after any call, and then, after the file system
// was mounted again, or with the database named another way, the next run:
// every record is exactly once in the database and the erased-records file
// together, counted by its contents, and no journal is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "driver/run.hpp"
#include "support/raw_records.hpp"

namespace quivant::testing {
namespace {

struct Stopped {};  // the process ends in the middle of whatever it did

// Erased records of earlier runs, dated 1 and 2, and a partial record.
std::vector<std::uint8_t> erased_before() {
  std::vector<std::uint8_t> out;
  raw_record(out, "old1", "X", 1);
  raw_record(out, "old2", "X", 2);
  out.insert(out.end(), {'s', 't', 'r', 'a', 'y'});
  return out;
}

// What the records of `db` and .DEL before were: each date once.
std::map<std::uint32_t, int> every_record_once(const std::vector<std::uint8_t>& db) {
  const std::vector<std::uint8_t> del = erased_before();
  return dates_in({&db, &del});
}

enum class End { kill, crash };

// A first run on `first` that ends at its `n`th file call; false when it got
// to its end first.
bool stop_at(FakePlatform& p, int n, End end) {
  int calls = 0;
  bool stopped = false;
  p.on_call = [&](Op, const std::string&, int) {
    if (stopped || ++calls != n) return;
    stopped = true;
    throw Stopped{};
  };
  try {
    (void)run(p);
  } catch (const Stopped&) {
  }
  p.on_call = nullptr;
  if (end == End::crash) p.crash();
  return stopped;
}

struct Between {
  const char* what;
  std::string first, second;  // the database as each run names it
  bool hard_links;
  std::function<void(FakePlatform&)> before;   // before the first run
  std::function<void(FakePlatform&)> between;  // between the runs
};

TEST(JournalRerun, EveryRecordOnceWhateverCameBetweenTheRuns) {
  const std::vector<std::uint8_t> db = raw_stations(40);
  const Between cases[] = {
      {"nothing", "wp/wp.sys", "wp/wp.sys", true, nullptr, nullptr},
      // exFAT: no hard links, and identities given afresh by name at every
      // mount, so that the new database gets the old one's.
      {"an exFAT stick mounted again", "wp/wp.sys", "wp/wp.sys", false, [](FakePlatform& p) { p.remount(); },
       [](FakePlatform& p) { p.remount(); }},
      {"an ext4 stick back as another device", "wp/wp.sys", "wp/wp.sys", true, nullptr,
       [](FakePlatform& p) { p.remount(2); }},
      {"named with ./", "wp/wp.sys", "./wp/wp.sys", true, nullptr, nullptr},
      {"named by its absolute path", "wp/wp.sys", "/home/sysop/wp/wp.sys", true, nullptr, nullptr},
      {"named relative after absolute", "/home/sysop/wp/wp.sys", "wp/./wp.sys", false, nullptr, nullptr},
  };
  for (const Between& c : cases) {
    for (const End end : {End::kill, End::crash}) {
      SCOPED_TRACE(std::string(c.what) + (end == End::kill ? ", killed" : ", crashed"));
      for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FakePlatform p(with_record_size({c.first}));
        p.cwd = "/home/sysop";
        p.hard_links = c.hard_links;
        p.put("wp/wp.sys", db);
        p.put("wp/wp.DEL", erased_before());
        if (c.before) c.before(p);
        const bool stopped = stop_at(p, n, end);
        if (c.between) c.between(p);

        // The same file system, for the second run's command line.
        FakePlatform rerun(with_record_size({c.second}));
        rerun.files = p.files;
        rerun.durable_files = p.durable_files;
        rerun.cwd = p.cwd;
        rerun.hard_links = p.hard_links;
        ASSERT_EQ(run(rerun), 0) << rerun.out;
        EXPECT_EQ(dates_in({&rerun.data("wp/wp.sys"), &rerun.data("wp/wp.DEL")}), every_record_once(db))
            << "records lost or doubled\n"
            << rerun.out;
        EXPECT_FALSE(rerun.exists("wp/wp.JNL"));
        // The earlier runs' records stay as they were.
        const std::vector<std::uint8_t> earlier = erased_before();
        EXPECT_TRUE(std::equal(earlier.begin(), earlier.begin() + 2 * kRaw, rerun.data("wp/wp.DEL").begin()));
        if (!stopped) break;
      }
    }
  }
}

// Two databases of one base name share .DEL and the journal's name: a run
// of the one killed, a run of the other, and the first again. The second
// settles the first one's journal against that database before it appends
// anything.
TEST(JournalRerun, TwoDatabasesOfOneBaseNameKeepEveryRecordOnce) {
  const std::vector<std::uint8_t> sys = raw_stations(30, 1000), old = raw_stations(30, 5000);
  std::map<std::uint32_t, int> all = every_record_once(sys);
  for (const auto& [date, count] : dates_in({&old})) all[date] += count;
  for (const End end : {End::kill, End::crash}) {
    SCOPED_TRACE(end == End::kill ? "killed" : "crashed");
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      FakePlatform p(with_record_size({"WP.OLD"}));
      p.put("WP.SYS", sys);
      p.put("WP.OLD", old);
      p.put("WP.DEL", erased_before());
      const bool stopped = stop_at(p, n, end);
      for (const char* database : {"WP.SYS", "WP.OLD"}) {
        FakePlatform next(with_record_size({database}));
        next.files = p.files;
        next.durable_files = p.durable_files;
        ASSERT_EQ(run(next), 0) << database << "\n" << next.out;
        p.files = next.files;
        p.durable_files = next.durable_files;
      }
      EXPECT_EQ(dates_in({&p.data("WP.SYS"), &p.data("WP.OLD"), &p.data("WP.DEL")}), all)
          << "records lost or doubled";
      EXPECT_FALSE(p.exists("WP.JNL"));
      if (!stopped) break;
    }
  }
}

// The other database's run is still going (its lock is held): a run with
// records to erase stops before it appends anything, naming that database,
// and the journal stays for its own run.
TEST(JournalRerun, AnotherDatabasesJournalUnderItsRunsLockStopsTheRun) {
  FakePlatform p(with_record_size({"WP.OLD"}));
  p.put("WP.SYS", raw_stations(12, 1000));
  p.put("WP.OLD", raw_stations(12, 5000));
  p.put("WP.DEL", erased_before());
  int writes = 0;
  p.on_call = [&](Op op, const std::string& file, int) {
    if (op == Op::write && file == "WP.DEL" && ++writes == 1) throw Stopped{};
  };
  EXPECT_THROW((void)run(p), Stopped);
  p.on_call = nullptr;
  ASSERT_TRUE(p.exists("WP.JNL"));
  const std::vector<std::uint8_t> journal = p.data("WP.JNL"), del = p.data("WP.DEL");

  FakePlatform next(with_record_size({"WP.SYS"}));
  next.files = p.files;
  next.node("WP.OLD")->locked_by_other = true;
  EXPECT_EQ(run(next), 9);
  EXPECT_TRUE(next.out.ends_with(lines({"*** ERROR 9: Database is in use by another run.", blanks(13) + "WP.OLD",
                                        blanks(13) + "held by another run"})))
      << next.out;
  EXPECT_EQ(next.data("WP.JNL"), journal);
  EXPECT_EQ(next.data("WP.DEL"), del);
}

}  // namespace
}  // namespace quivant::testing
