#include "support/record_layout.hpp"

#include <cstring>

namespace quivant {
namespace {

// Where the narrow layout's fields lie in the wide one: everything up to
// A_DATE's end in place, T_DATE at 32, and the rest 8 bytes further on.
constexpr std::size_t kNarrowTDate = 28, kNarrowRest = 32;
constexpr std::size_t kWideTDate = 32, kWideRest = 40;
constexpr std::size_t kRestBytes = NARROW_RECORD_SIZE - kNarrowRest;
static_assert(kWideRest + kRestBytes == WIDE_RECORD_SIZE);

// The upper half of a 64-bit date whose lower half ends with `top`.
std::uint32_t sign_of(std::uint8_t top) { return (top & 0x80) != 0 ? 0xFFFFFFFFu : 0u; }

// Widens the record at `narrow` into `wide`, which may lie over it at the
// same place or further on: each piece moves only forward, the last first.
void widen(const std::uint8_t* narrow, std::uint8_t* wide) {
  const std::uint32_t a_upper = sign_of(narrow[kNarrowTDate - 1]);
  const std::uint32_t t_upper = sign_of(narrow[kNarrowRest - 1]);
  std::memmove(wide + kWideRest, narrow + kNarrowRest, kRestBytes);
  std::memmove(wide + kWideTDate, narrow + kNarrowTDate, 4);
  std::memcpy(wide + kWideTDate + 4, &t_upper, 4);
  std::memmove(wide, narrow, kNarrowTDate);
  std::memcpy(wide + kNarrowTDate, &a_upper, 4);
}

void narrow(const WpBytes& wide, std::uint8_t* narrow) {
  std::memcpy(narrow, wide.data(), kNarrowTDate);
  std::memcpy(narrow + kNarrowTDate, wide.data() + kWideTDate, 4);
  std::memcpy(narrow + kNarrowRest, wide.data() + kWideRest, kRestBytes);
}

// Narrows the wide record at `wide` into `narrow`, which may lie over it at
// the same place or before it: each piece moves only backward, the first
// first.
void narrow_over(const std::uint8_t* wide, std::uint8_t* narrow) {
  std::memmove(narrow, wide, kNarrowTDate);
  std::memmove(narrow + kNarrowTDate, wide + kWideTDate, 4);
  std::memmove(narrow + kNarrowRest, wide + kWideRest, kRestBytes);
}

}  // namespace

void widen_records(std::span<const std::uint8_t> stored, std::size_t record_size, std::span<WpBytes> out) {
  if (record_size == WIDE_RECORD_SIZE) {
    std::memcpy(out.data(), stored.data(), out.size_bytes());
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) widen(stored.data() + i * NARROW_RECORD_SIZE, out[i].data());
}

void widen_in_place(std::span<WpBytes> records, std::size_t record_size) {
  if (record_size == WIDE_RECORD_SIZE) return;
  auto* base = reinterpret_cast<std::uint8_t*>(records.data());
  // From the last record back: each lands on or after where it was read.
  for (std::size_t i = records.size(); i-- > 0;) widen(base + i * NARROW_RECORD_SIZE, base + i * WIDE_RECORD_SIZE);
}

void narrow_records(std::span<const WpBytes> in, std::size_t record_size, std::span<std::uint8_t> out) {
  if (record_size == WIDE_RECORD_SIZE) {
    std::memcpy(out.data(), in.data(), in.size_bytes());
    return;
  }
  for (std::size_t i = 0; i < in.size(); ++i) narrow(in[i], out.data() + i * NARROW_RECORD_SIZE);
}

std::span<std::uint8_t> narrow_in_place(std::span<WpBytes> records, std::size_t record_size) {
  auto* base = reinterpret_cast<std::uint8_t*>(records.data());
  if (record_size == NARROW_RECORD_SIZE)
    // From the first record on: each lands on or before where it was.
    for (std::size_t i = 0; i < records.size(); ++i) narrow_over(base + i * WIDE_RECORD_SIZE, base + i * NARROW_RECORD_SIZE);
  return {base, records.size() * record_size};
}

}  // namespace quivant
