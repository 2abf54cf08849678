// The fuzz target's check of a whole run, on the seed databases and on
// damaged copies of them, in every build of the suite: no record is lost,
// duplicated or changed beyond what the passes may do to it.

#include <gtest/gtest.h>

#include "fuzz/seeds.hpp"
#include "fuzz/whole_run_check.hpp"

namespace quivant::testing {
namespace {

std::vector<std::uint8_t> all_seeds() {
  std::vector<std::uint8_t> all;
  for (const auto& seed : seed_databases())
    if (seed.bytes.size() % NARROW_RECORD_SIZE == 0) all.insert(all.end(), seed.bytes.begin(), seed.bytes.end());
  return all;
}

TEST(WholeRun, EverySeedDatabaseComesOutWhole) {
  for (const auto& seed : seed_databases()) EXPECT_EQ(check_whole_run(seed.bytes), "") << seed.name;
}

// Records from several seeds together: repairs across them, erased records
// mixed with kept ones in the listing.
TEST(WholeRun, TheSeedsTogetherComeOutWhole) { EXPECT_EQ(check_whole_run(all_seeds()), ""); }

TEST(WholeRun, ADatabaseCutAtAnyLengthComesOutWhole) {
  const auto db = all_seeds();
  for (std::size_t size = 0; size <= db.size(); ++size) {
    const std::string failure = check_whole_run(std::span(db).first(size));
    ASSERT_EQ(failure, "") << "cut at " << size;
  }
}

// Flipping the case bit of a byte turns letters into their other case and
// moves NULs, dots and digits to other characters: callsigns become unusable,
// home fields valid or not, fields longer or shorter.
TEST(WholeRun, ADatabaseWithAnyByteFlippedComesOutWhole) {
  const auto seeds = seed_databases();
  const auto it = std::find_if(seeds.begin(), seeds.end(), [](const SeedDatabase& s) { return s.name == "repairs"; });
  ASSERT_NE(it, seeds.end());
  for (std::size_t at = 0; at < it->bytes.size(); ++at) {
    for (const std::uint8_t bit : {std::uint8_t{0x20}, std::uint8_t{0x80}}) {
      auto db = it->bytes;
      db[at] ^= bit;
      const std::string failure = check_whole_run(db);
      ASSERT_EQ(failure, "") << "byte " << at << " ^ " << int{bit};
    }
  }
}

}  // namespace
}  // namespace quivant::testing
