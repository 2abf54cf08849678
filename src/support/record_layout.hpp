#pragma once
// The two layouts in which boards store a White Pages record. The record
// holds two dates that the board declares as C longs: 4 bytes on DOS,
// Windows (64-bit too) and 32-bit Linux, which gives 194-byte records, and
// 8 bytes on 64-bit Linux, which gives 202-byte records. Every other field
// is the same, shifted by the wider dates.
//
// In memory a record is always held in the wide layout (WpBytes). A record of
// a 194-byte file is widened as it is read (each date's upper half becomes
// the sign of its lower half, as a 64-bit board stores such a date) and
// narrowed again as it is written, so it goes back byte for byte as it was
// read; a record of a 202-byte file is taken as it stands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quivant {

inline constexpr std::size_t NARROW_RECORD_SIZE = 194;  // 4-byte dates
inline constexpr std::size_t WIDE_RECORD_SIZE = 202;    // 8-byte dates

// A stored record in the wide layout. Records stand back to back in memory
// as in a 202-byte file: a span of them is one block of bytes.
using WpBytes = std::array<std::uint8_t, WIDE_RECORD_SIZE>;
static_assert(sizeof(WpBytes) == WIDE_RECORD_SIZE);

// One of the two sizes.
constexpr bool is_record_size(std::size_t size) { return size == NARROW_RECORD_SIZE || size == WIDE_RECORD_SIZE; }

// The records in `stored`, a whole number of records of `record_size`
// bytes, as WpBytes: `out` holds exactly stored.size() / record_size.
void widen_records(std::span<const std::uint8_t> stored, std::size_t record_size, std::span<WpBytes> out);
// The same, where the records of `record_size` bytes stand at the start of
// `records` itself: as read into its memory in one piece.
void widen_in_place(std::span<WpBytes> records, std::size_t record_size);
// The records `in` stored in records of `record_size` bytes: `out` holds
// exactly in.size() * record_size bytes.
void narrow_records(std::span<const WpBytes> in, std::size_t record_size, std::span<std::uint8_t> out);

// The same, into the records' own memory, which then holds them stored at
// its start: the bytes returned. The WpBytes are no longer records after.
std::span<std::uint8_t> narrow_in_place(std::span<WpBytes> records, std::size_t record_size);

// The records as bytes, for the 202-byte files that need no change.
inline std::span<const std::uint8_t> record_bytes(std::span<const WpBytes> records) {
  return {reinterpret_cast<const std::uint8_t*>(records.data()), records.size_bytes()};
}
inline std::span<std::uint8_t> record_bytes(std::span<WpBytes> records) {
  return {reinterpret_cast<std::uint8_t*>(records.data()), records.size_bytes()};
}

}  // namespace quivant
