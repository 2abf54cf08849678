#include "support/record_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace quivant::testing {
namespace {

// 194-byte records read into the memory of wide records, widened there and
// stored back over the same memory give the bytes read, whatever they hold,
// for every count of records (the first two dozen records overlap their own
// narrowed form).
TEST(RecordLayout, NarrowRecordsRoundTripInPlace) {
  std::mt19937 rng(194);
  for (const std::size_t count : {1u, 2u, 3u, 24u, 25u, 26u, 512u}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> stored(count * NARROW_RECORD_SIZE);
    for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
    std::vector<WpBytes> records(count);
    std::memcpy(records.data(), stored.data(), stored.size());
    widen_in_place(records, NARROW_RECORD_SIZE);
    // The wide form: T_DATE's lower half at 32, A_QTH's start at 140+8.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* narrow = stored.data() + i * NARROW_RECORD_SIZE;
      EXPECT_EQ(std::memcmp(records[i].data() + 32, narrow + 28, 4), 0);
      EXPECT_EQ(records[i][40], narrow[32]);
    }
    const std::span<std::uint8_t> back = narrow_in_place(records, NARROW_RECORD_SIZE);
    ASSERT_EQ(back.size(), stored.size());
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), stored);
  }
}

// A 202-byte file's records are stored as they are held.
TEST(RecordLayout, WideRecordsAreStoredAsHeld) {
  std::vector<WpBytes> records(3);
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t b = 0; b < WIDE_RECORD_SIZE; ++b) records[i][b] = static_cast<std::uint8_t>(i * 7 + b);
  const std::vector<WpBytes> held = records;
  const std::span<std::uint8_t> stored = narrow_in_place(records, WIDE_RECORD_SIZE);
  ASSERT_EQ(stored.size(), 3 * WIDE_RECORD_SIZE);
  EXPECT_EQ(std::memcmp(stored.data(), held.data(), stored.size()), 0);
}

}  // namespace
}  // namespace quivant::testing
