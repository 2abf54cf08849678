#pragma once
// Which of the two record sizes a White Pages file holds, told from its
// records. The size alone cannot tell (97 records of 202 bytes are exactly
// 101 of 194), and no few bytes of the head can either: one damaged record
// there must not turn the reading of a whole file. So each layout's whole
// records are judged:
//   - all of them up to JUDGED_RECORDS, otherwise JUDGED_RECORDS in
//     JUDGED_RUNS runs of equal length spread evenly over the file (the
//     first at its start, the last ending at its last whole record);
//     records of nothing but zeros tell nothing and are left out;
//   - a record fits a layout when its callsign is 1 to 6 printable
//     characters (0x20 to 0x7E) holding a digit and a letter, then a NUL;
//     each of the layout's eight text fields has a NUL with no byte before
//     it below 0x20 or equal to 0x7F; and, in 202-byte records only, the
//     upper half of each date (bytes 28-31, 36-39) is 00000000, or FFFFFFFF
//     above a lower half whose top bit is set (a 64-bit board stores a
//     32-bit date so).
// Read at the wrong size, a file's records stand shifted by 8 bytes more
// from each record to the next, so nearly none of them fits; read at their
// own size, damage only takes the damaged ones out.
//
// A layout is the records' clearly when its share of fitting records is at
// least CLEAR_SHARE and at least CLEAR_MARGIN above the other's. Otherwise
// the file's length may still decide:
//   - a file shorter than 202 bytes holds no whole record of 202 bytes: 194;
//   - where both layouts fit alike and one of them has at most one whole
//     record (or where no record but zeros is judged in either), a length
//     that is a whole number of records of exactly one size gives that size.
// Anything else the rule refuses to tell.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quivant {

inline constexpr std::size_t JUDGED_RECORDS = 512;
inline constexpr std::size_t JUDGED_RUNS = 8;
inline constexpr double CLEAR_SHARE = 0.5;
inline constexpr double CLEAR_MARGIN = 0.4;

// What the rule tells of a file.
struct RecordSizeReading {
  std::size_t size = 0;      // 194 or 202; 0 when the rule refuses to tell
  bool by_records = false;   // the records themselves read clearly as `size`,
                             // not only the file's length
};

// Fills `out` with the file's bytes from byte `at` on; every range asked for
// lies within the file. It may stop the run (a read that fails is the
// caller's error); the rule itself never fails.
using ReadFileBytes = std::function<void(std::uint64_t at, std::span<std::uint8_t> out)>;

// The reading of a file of `file_bytes` bytes. It reads at most
// 2 x JUDGED_RECORDS records' worth of bytes, through `read`.
RecordSizeReading read_record_size(std::uint64_t file_bytes, const ReadFileBytes& read);

// The same for a file held whole in memory.
RecordSizeReading read_record_size(std::span<const std::uint8_t> file);

}  // namespace quivant
