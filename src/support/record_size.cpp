#include "support/record_size.hpp"

#include <algorithm>
#include <vector>

#include "support/record_layout.hpp"

namespace quivant {
namespace {

struct Field {
  std::size_t at, width;
};
// The eight text fields of each layout: callsign, name, then the A_ and T_
// home BBS, zip code and QTH, each a NUL-ended text.
constexpr Field kNarrowText[] = {{0, 7}, {7, 13}, {32, 41}, {73, 41}, {114, 9}, {123, 9}, {132, 31}, {163, 31}};
constexpr Field kWideText[] = {{0, 7}, {7, 13}, {40, 41}, {81, 41}, {122, 9}, {131, 9}, {140, 31}, {171, 31}};
// The upper halves of the two 8-byte dates of a 202-byte record; the byte
// before each is the top byte of its lower half (the records are
// little-endian).
constexpr std::size_t kUpperHalves[] = {28, 36};

constexpr std::size_t kRunRecords = JUDGED_RECORDS / JUDGED_RUNS;

bool control(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

bool text_ends(const std::uint8_t* field, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    if (field[i] == 0) return true;
    if (control(field[i])) return false;
  }
  return false;
}

// A callsign of 1 to 6 printable characters, a digit and a letter among
// them, then a NUL. (One without the digit fits too many shifted records:
// the tail of a text, "EU" of "...FRA.EU", is such a one.)
bool callsign_fits(const std::uint8_t* record) {
  bool digit = false, letter = false;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::uint8_t c = record[i];
    if (c == 0) return i >= 1 && digit && letter;
    if (c < 0x20 || c > 0x7E) return false;
    digit = digit || (c >= '0' && c <= '9');
    letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return false;
}

bool upper_half_fits(const std::uint8_t* record, std::size_t at) {
  const std::uint8_t* half = record + at;
  if (std::all_of(half, half + 4, [](std::uint8_t b) { return b == 0x00; })) return true;
  return std::all_of(half, half + 4, [](std::uint8_t b) { return b == 0xFF; }) && (record[at - 1] & 0x80) != 0;
}

bool fits(const std::uint8_t* record, std::size_t record_size) {
  if (!callsign_fits(record)) return false;
  const bool wide = record_size == WIDE_RECORD_SIZE;
  for (const Field& f : wide ? std::span<const Field>(kWideText) : std::span<const Field>(kNarrowText))
    if (!text_ends(record + f.at, f.width)) return false;
  if (wide)
    for (const std::size_t at : kUpperHalves)
      if (!upper_half_fits(record, at)) return false;
  return true;
}

// What a layout's judged records tell: the file's first record apart from
// the rest.
struct Tally {
  bool first_judged = false, first_fits = false;
  std::uint64_t judged = 0, fitting = 0;  // after the first
};

// Judges the whole records in `records`, which begin at byte `at` of the
// file.
void judge(std::span<const std::uint8_t> records, std::uint64_t at, std::size_t record_size, Tally& tally) {
  for (std::size_t i = 0; i + record_size <= records.size(); i += record_size) {
    const std::uint8_t* r = records.data() + i;
    if (std::all_of(r, r + record_size, [](std::uint8_t b) { return b == 0; })) continue;
    const bool fit = fits(r, record_size);
    if (at + i == 0) {
      tally.first_judged = true;
      tally.first_fits = fit;
    } else {
      ++tally.judged;
      tally.fitting += fit ? 1 : 0;
    }
  }
}

// The first record of each run in a layout of `records` whole records,
// more than JUDGED_RECORDS of them.
std::uint64_t run_start(std::uint64_t records, std::size_t run) {
  return run * (records - kRunRecords) / (JUDGED_RUNS - 1);
}

// A share of fitting records, compared exactly as a fraction; a layout
// with nothing judged has the share 0.
struct Share {
  std::int64_t fitting, judged;
  Share(std::uint64_t f, std::uint64_t j)
      : fitting(static_cast<std::int64_t>(f)), judged(static_cast<std::int64_t>(std::max<std::uint64_t>(j, 1))) {}
};
bool at_least_half(const Share& s) { return 2 * s.fitting >= s.judged; }
// a - b >= 2/5, that is 5 (a.f b.j - b.f a.j) >= 2 a.j b.j.
bool clearly_above(const Share& a, const Share& b) {
  return 5 * (a.fitting * b.judged - b.fitting * a.judged) >= 2 * a.judged * b.judged;
}

RecordSizeReading decide(std::uint64_t bytes, const Tally& narrow, const Tally& wide) {
  const std::uint64_t wide_records = bytes / WIDE_RECORD_SIZE;
  const bool whole_narrow = bytes % NARROW_RECORD_SIZE == 0, whole_wide = bytes % WIDE_RECORD_SIZE == 0;
  // The size that the length is a whole number of records of, where that is
  // one size only.
  const std::size_t by_length = whole_narrow == whole_wide ? 0 : whole_narrow ? NARROW_RECORD_SIZE : WIDE_RECORD_SIZE;

  // No whole record of 202 bytes: 194, clearly so where its records fit.
  if (wide_records == 0) {
    const Share n(narrow.fitting + (narrow.first_fits ? 1 : 0), narrow.judged + (narrow.first_judged ? 1 : 0));
    return {NARROW_RECORD_SIZE, narrow.first_judged && at_least_half(n)};
  }
  // Otherwise the first records of both layouts are much the same bytes, the
  // first 194 of the file: one fitting one layout and not the other tells
  // little (damage to a 202-byte record's dates leaves its first 194 bytes a
  // 194-byte record), so the shares leave it out.
  const Share n(narrow.fitting, narrow.judged), w(wide.fitting, wide.judged);
  std::size_t by_records = 0;
  if (at_least_half(n) && clearly_above(n, w)) by_records = NARROW_RECORD_SIZE;
  if (at_least_half(w) && clearly_above(w, n)) by_records = WIDE_RECORD_SIZE;
  if (by_records != 0) {
    // With one whole 202-byte record, a length that is whole in the other
    // size only outweighs the records.
    if (wide_records == 1 && by_length != 0 && by_length != by_records) return {};
    return {by_records, true};
  }
  // Zeros, or one whole record of 202 bytes that the records do not
  // decide: the length decides where it is whole in one size only and,
  // unless all is zeros, that size's records fit, the first and any after it.
  const bool all_zeros = !narrow.first_judged && !wide.first_judged && narrow.judged == 0 && wide.judged == 0;
  if (all_zeros) return {by_length, false};
  if (wide_records != 1 || by_length == 0) return {};
  const Tally& length_layout = by_length == NARROW_RECORD_SIZE ? narrow : wide;
  if (!length_layout.first_fits || length_layout.fitting < length_layout.judged) return {};
  return {by_length, false};
}

}  // namespace

RecordSizeReading read_record_size(std::uint64_t file_bytes, const ReadFileBytes& read) {
  Tally narrow, wide;
  if (file_bytes <= JUDGED_RECORDS * WIDE_RECORD_SIZE) {
    // Every whole record of both layouts, from one read of the file.
    std::vector<std::uint8_t> all(static_cast<std::size_t>(file_bytes));
    if (!all.empty()) read(0, all);
    judge(all, 0, NARROW_RECORD_SIZE, narrow);
    judge(all, 0, WIDE_RECORD_SIZE, wide);
  } else {
    std::vector<std::uint8_t> run(kRunRecords * WIDE_RECORD_SIZE);
    for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE}) {
      const std::uint64_t records = file_bytes / size;
      Tally& tally = size == NARROW_RECORD_SIZE ? narrow : wide;
      const std::span<std::uint8_t> bytes = std::span<std::uint8_t>(run).first(kRunRecords * size);
      for (std::size_t k = 0; k < JUDGED_RUNS; ++k) {
        const std::uint64_t at = run_start(records, k) * size;
        read(at, bytes);
        judge(bytes, at, size, tally);
      }
    }
  }
  return decide(file_bytes, narrow, wide);
}

RecordSizeReading read_record_size(std::span<const std::uint8_t> file) {
  return read_record_size(file.size(), [file](std::uint64_t at, std::span<std::uint8_t> out) {
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
  });
}

}  // namespace quivant
