#include "support/record_checksum.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quivant {
namespace {

// The finaliser of a well-known 64-bit mixer: every input bit reaches every
// output bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::uint64_t RecordChecksum::hash(std::int64_t record, const WpBytes& bytes) {
  // 25 words and 2 bytes, each scaled by an odd multiplier of its own: a
  // change in one word always changes the sum, and two words cannot trade
  // places unseen. The products do not wait on each other, so this runs at
  // about the speed of reading the record. The record number then keys the
  // whole through the mixer.
  constexpr std::size_t kWords = WIDE_RECORD_SIZE / 8;
  constexpr std::uint64_t kStep = 0x632BE59BD9B4E018ull;  // even: the multipliers stay odd
  std::uint64_t acc = 0;
  std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < kWords; ++i) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i * 8, 8);
    acc += w * multiplier;
    multiplier += kStep;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + kWords * 8, WIDE_RECORD_SIZE - kWords * 8);
  acc += tail * multiplier;
  return mix(acc ^ mix(static_cast<std::uint64_t>(record) + 0x2545F4914F6CDD1Dull));
}

void RecordChecksum::add_stored(std::int64_t first, std::span<const std::uint8_t> stored, std::size_t record_size) {
  // A few records at a time: a caller may hand over a large block.
  constexpr std::size_t kBatch = 256;
  std::vector<WpBytes> wide(kBatch);
  const std::size_t records = stored.size() / record_size;
  for (std::size_t done = 0; done < records; done += kBatch) {
    const std::size_t n = std::min(kBatch, records - done);
    widen_records(stored.subspan(done * record_size, n * record_size), record_size, std::span<WpBytes>(wide).first(n));
    for (std::size_t i = 0; i < n; ++i) add(first + static_cast<std::int64_t>(done + i), wide[i]);
  }
}

}  // namespace quivant
