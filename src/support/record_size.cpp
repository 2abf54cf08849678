/*
 * Tells a file's record size from its length and a sample of its leading records, in two steps.
 * The length and the upper halves of the dates, read at the 202-byte spacing, choose a size; in
 * longer files the text fields, read at the chosen spacing, must then look plausible. An empty
 * result means that the evidence was ambiguous or the sample unlike such records.
 */
#include "support/record_size.hpp"

#include <algorithm>
#include <cstring>

#include "support/record_layout.hpp"

namespace quivant {
namespace {

struct Field {
  std::size_t at, width;
};
// The eight text fields of each layout (a length byte or a NUL-ended text).
constexpr Field kNarrowText[] = {{0, 7}, {7, 13}, {32, 41}, {73, 41}, {114, 9}, {123, 9}, {132, 31}, {163, 31}};
// Fields after the dates stand 8 bytes further on than in the narrow table (32 becomes 40); the
// last ends at 171 + 31 = 202.
constexpr Field kWideText[] = {{0, 7}, {7, 13}, {40, 41}, {81, 41}, {122, 9}, {131, 9}, {140, 31}, {171, 31}};

// Bytes [at, at + n) all 00 or all FF.
bool uniform(const std::uint8_t* record, std::size_t at, std::size_t n) {
  const std::uint8_t first = record[at];
  if (first != 0x00 && first != 0xFF) return false;
  return std::all_of(record + at, record + at + n, [first](std::uint8_t b) { return b == first; });
}

bool texts_end(const std::uint8_t* record, std::span<const Field> fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [record](const Field& f) { return std::memchr(record + f.at, 0, f.width) != nullptr; });
}

}  // namespace

std::optional<std::size_t> detect_record_size(std::span<const std::uint8_t> head, std::int64_t file_bytes) {
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(file_bytes, 0));
  const std::uint64_t wide_records = bytes / WIDE_RECORD_SIZE;
  if (wide_records == 0) return NARROW_RECORD_SIZE;

  // The dates of the first records, read as a 64-bit board stores them.
  const std::size_t wide_sampled =
      std::min<std::size_t>({static_cast<std::size_t>(std::min<std::uint64_t>(wide_records, SAMPLED_RECORDS)),
                             head.size() / WIDE_RECORD_SIZE});
  // Both start true and a record can only clear them, so a sample of no records leaves both set.
  bool upper_halves = true, dates_empty = true;
  for (std::size_t i = 0; i < wide_sampled; ++i) {
    const std::uint8_t* r = head.data() + i * WIDE_RECORD_SIZE;
    upper_halves = upper_halves && uniform(r, 28, 4) && uniform(r, 36, 4);
    dates_empty = dates_empty && uniform(r, 24, 8) && uniform(r, 32, 8);
  }
  const bool whole_wide = bytes % WIDE_RECORD_SIZE == 0;
  const bool whole_narrow = bytes % NARROW_RECORD_SIZE == 0;
  // A short file must also divide evenly: 1000 bytes hold 4 wide records with 192 bytes over, so
  // 194 is chosen whatever the dates show.
  const std::size_t size =
      upper_halves && (wide_records >= 8 || whole_wide) ? WIDE_RECORD_SIZE : NARROW_RECORD_SIZE;

  if (dates_empty && whole_wide == whole_narrow) return std::nullopt;
  const std::uint64_t records = bytes / size;
  if (records >= 16) {
    const std::span<const Field> fields = size == WIDE_RECORD_SIZE ? std::span<const Field>(kWideText)
                                                                    : std::span<const Field>(kNarrowText);
    const std::size_t sampled = std::min<std::size_t>(
        {static_cast<std::size_t>(std::min<std::uint64_t>(records, SAMPLED_RECORDS)), head.size() / size});
    std::size_t records_like = 0;
    for (std::size_t i = 0; i < sampled; ++i) records_like += texts_end(head.data() + i * size, fields) ? 1 : 0;
    // With 64 records sampled, 8 that pass are enough and 7 are refused; with 16, 2 are needed.
    if (records_like * 8 < sampled) return std::nullopt;
  }
  return size;
}

}  // namespace quivant
