#pragma once
// Which of the two record sizes a White Pages file holds, told from its
// records; the size alone cannot tell (97 records of 202 bytes are exactly
// 101 of 194). The rule:
//   - 202 when the file holds n >= 1 whole 202-byte records, each of the
//     first min(n, 64) has bytes 28-31 and 36-39 each all 00 or all FF (the
//     upper halves of the two dates of a 64-bit board), and either n >= 8 or
//     the size is a whole number of 202-byte records. Otherwise 194; a file
//     shorter than 202 bytes is always read as 194 and never refused.
//   - Refused when the file holds at least 16 records of the size chosen and
//     fewer than 1 in 8 of the first 64 have a NUL in each of their eight
//     text fields (no White Pages records at all), or when every date
//     sampled is 0 or -1 in all 8 bytes and the size is a whole number of
//     records of both sizes or of neither (zeros could be either).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quivant {

// The records the rule looks at, and so the bytes of the file it needs.
inline constexpr std::size_t SAMPLED_RECORDS = 64;
inline constexpr std::size_t SAMPLED_BYTES = SAMPLED_RECORDS * 202;

// The record size of a file of `file_bytes` bytes whose first
// min(file_bytes, SAMPLED_BYTES) bytes are `head`: 194 or 202, or nothing
// when the rule refuses to tell.
std::optional<std::size_t> detect_record_size(std::span<const std::uint8_t> head, std::int64_t file_bytes);

}  // namespace quivant
