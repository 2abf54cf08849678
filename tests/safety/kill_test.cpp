// Runs of the real program killed (SIGKILL) at moments spread over a whole
// run: whatever moment it is, the database under its name is whole, and the
// next run ends normally with every record kept.
//
// A killed run may leave the database as it was, with some of the in-place
// corrections of its passes, or already replaced by the new database; it may
// leave WP.W00 as a second name of the database, a WP.$$$, and erased records
// it had appended to WP.DEL with its journal. The next run removes the second
// name, replaces the WP.$$$ and, where the database was not replaced, takes
// back what the killed run had appended: each record ends up once in the
// database and WP.DEL together.

#ifdef QUIVANT_HAVE_WPGEN

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/wp_record.hpp"
#include "wpgen/generator.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRecords = 100000;
constexpr int kRounds = 20;

// What complete runs make of the database: one run, and a second on its result.
struct Reference {
  std::string original;
  std::string sorted, corrected, erased;  // WP.SYS, WP.W00, WP.DEL after one run
  std::string resorted, erased_twice;     // WP.SYS, WP.DEL after a second run
  std::chrono::microseconds duration{};   // of the first run
};

int run_quivant(const fs::path& dir) {
  Child run(dir, quivant_argv({"WP.SYS"}), Child::Output::null);
  return run.finish();
}

Reference reference_runs(const fs::path& dir) {
  Reference r;
  std::string error;
  EXPECT_TRUE(wpgen::write_database(1993, wpgen::Order::random, kRecords, NARROW_RECORD_SIZE, (dir / "WP.SYS").string(), error)) << error;
  r.original = bytes_of_file(dir / "WP.SYS");
  const auto start = Clock::now();
  EXPECT_EQ(run_quivant(dir), 0);
  r.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  r.sorted = bytes_of_file(dir / "WP.SYS");
  r.corrected = bytes_of_file(dir / "WP.W00");
  r.erased = bytes_of_file(dir / "WP.DEL");
  EXPECT_EQ(run_quivant(dir), 0);
  r.resorted = bytes_of_file(dir / "WP.SYS");
  r.erased_twice = bytes_of_file(dir / "WP.DEL");
  return r;
}

// Record by record, each either as it was or as the passes correct it.
::testing::AssertionResult original_or_corrected(const std::string& db, const Reference& r) {
  if (db.size() != r.original.size()) return ::testing::AssertionFailure() << "size " << db.size();
  for (std::size_t at = 0; at < db.size(); at += NARROW_RECORD_SIZE) {
    if (db.compare(at, NARROW_RECORD_SIZE, r.original, at, NARROW_RECORD_SIZE) != 0 &&
        db.compare(at, NARROW_RECORD_SIZE, r.corrected, at, NARROW_RECORD_SIZE) != 0)
      return ::testing::AssertionFailure() << "record " << at / NARROW_RECORD_SIZE << " is neither";
  }
  return ::testing::AssertionSuccess();
}

TEST(KilledRun, TheDatabaseIsWholeAfterAKillAtAnyMomentAndTheNextRunKeepsEveryRecord) {
  TempDir reference_dir;
  const Reference r = reference_runs(reference_dir.path());
  ASSERT_FALSE(r.erased.empty());
  ASSERT_TRUE(r.sorted != r.original);
  const std::string second_name_warning =
      "*** WARNING: Removed a second name of the database left by an interrupted run.";

  // One kill in each of kRounds equal slices of a little more than a run's
  // time, at a random moment of its slice: the late ones find the run done.
  // A run's time is the median of those seen so far, the next runs'
  // included, as the machine may be busier or quieter now than for the first.
  std::mt19937 random(20260101);
  std::vector<std::chrono::microseconds> run_times = {r.duration};
  auto median = [&run_times] {
    std::vector<std::chrono::microseconds> sorted = run_times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  };
  int replaced_rounds = 0, erased_left = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double at = (round + (random() % 1000) / 1000.0) / kRounds * 1.3;
    const auto delay = std::chrono::microseconds(static_cast<std::int64_t>(at * static_cast<double>(median().count())));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay.count()) + " us");
    TempDir dir;
    const fs::path db = dir.path() / "WP.SYS", w00 = dir.path() / "WP.W00", del = dir.path() / "WP.DEL";
    write_file(db.string(), r.original);
    {
      Child run(dir.path(), quivant_argv({"WP.SYS"}), Child::Output::null);
      std::this_thread::sleep_for(delay);
      run.signal(SIGKILL);
      const int code = run.finish();
      ASSERT_TRUE(code == 128 + SIGKILL || code == 0) << code;
    }

    // The database under its name.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(db)));
    const std::string after_kill = bytes_of_file(db);
    const bool replaced = after_kill == r.sorted;
    replaced_rounds += replaced;
    const bool second_name = fs::exists(w00) && inode_of(w00) == inode_of(db);
    if (replaced) {
      EXPECT_TRUE(bytes_of_file(w00) == r.corrected);
      EXPECT_FALSE(second_name);
      EXPECT_TRUE(bytes_of_file(del) == r.erased);
    } else {
      EXPECT_TRUE(original_or_corrected(after_kill, r));
      // No backup yet, unless as the database's second name.
      if (fs::exists(w00)) {
        EXPECT_TRUE(second_name);
      }
      // Erased records of this run only, as they came.
      const std::string erased = bytes_of_file(del);
      EXPECT_TRUE(r.erased.starts_with(erased)) << erased.size() << " bytes";
    }

    // The next run.
    const auto start = Clock::now();
    Child rerun(dir.path(), quivant_argv({"WP.SYS"}));
    ASSERT_EQ(rerun.finish(), 0) << rerun.output();
    run_times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    EXPECT_EQ(rerun.output().find(second_name_warning) != std::string::npos, second_name) << rerun.output();
    EXPECT_FALSE(fs::exists(dir.path() / "WP.$$$"));
    EXPECT_NE(inode_of(w00), inode_of(db));
    const std::string erased = bytes_of_file(del);
    if (replaced) {
      EXPECT_TRUE(bytes_of_file(db) == r.resorted);
      EXPECT_TRUE(bytes_of_file(w00) == r.sorted);
      EXPECT_TRUE(bytes_of_file(dir.path() / "WP.W01") == r.corrected);
      EXPECT_TRUE(erased == r.erased_twice);
    } else {
      EXPECT_TRUE(bytes_of_file(db) == r.sorted);
      EXPECT_TRUE(bytes_of_file(w00) == r.corrected);
      EXPECT_FALSE(fs::exists(dir.path() / "WP.W01"));
      // The erased records of the whole run, once: what the killed run had
      // appended was taken back.
      erased_left += erased.size() != r.erased.size();
      EXPECT_TRUE(erased == r.erased) << erased.size() << " bytes";
    }
  }
  std::cerr << "a run takes about " << median().count() << " us; " << replaced_rounds << " of " << kRounds
            << " killed runs had replaced the database, " << erased_left << " left erased records twice\n";
}

}  // namespace
}  // namespace quivant::testing

#endif  // QUIVANT_HAVE_WPGEN
