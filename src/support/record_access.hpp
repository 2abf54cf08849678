#pragma once
// Record access: READWP and WRITEWP, and records by number for the passes
// that work on many at once. Records come and go as WpBytes, in the wide
// layout; each file's records are read and written in its own layout
// (RecordFile::record_size, 194 or 202 bytes).

#include <cstdint>
#include <span>

#include "platform/platform.hpp"
#include "support/wp_record.hpp"

namespace quivant {

// The record number that means "the current position of the file".
inline constexpr std::int64_t CURRENT = -1;

// Reads record `rec` of `f` (or the current one for CURRENT) into `details`;
// the position is afterwards just past it. A failed or short read stops the
// run with error 100 naming the file, unless the read failed because earlier
// writes to the file could not be written: that is error 101.
void READWP(RecordFile& f, std::int64_t rec, WP_REC& details);

// Stores `details` as record `rec` of `f` (or at the current position for
// CURRENT); the position is afterwards just past it. A failed write stops the
// run with error 101 naming the file.
void WRITEWP(RecordFile& f, std::int64_t rec, const WP_REC& details);

// Records first, first + 1, ... of `f` by number (RecordFile::read_at and
// write_at: from any thread, beside the position). A failed or short read
// stops the run with error 100, a failed write with error 101, naming the
// file and the system's reason.
void read_records(RecordFile& f, std::int64_t first, std::span<WpBytes> out);
void write_records(RecordFile& f, std::int64_t first, std::span<const WpBytes> in);
// The same for the database, which no other program may change under the
// run: a short read means that one cut it short, which stops the run with
// error 11, the file left as that program made it.
void read_held_records(RecordFile& f, std::int64_t first, std::span<WpBytes> out);
// The same, read into `stored` (out.size() records of f.record_size()
// bytes), which keeps them as the file holds them, and widened into `out`.
void read_held_records(RecordFile& f, std::int64_t first, std::span<std::uint8_t> stored, std::span<WpBytes> out);
// Whether records first, first + 1, ... of `f` hold `expected` now
// (RecordFile::holds); not when the file no longer has them all. A failed
// read stops the run with error 100.
[[nodiscard]] bool records_hold(RecordFile& f, std::int64_t first, std::span<const WpBytes> expected);
// Rewrites records first, first + 1, ... of the database in place, given
// in the file's own layout (`as_read` and `in` are whole records of
// f.record_size() bytes), after comparing them with `as_read`: records
// another program changed since the run read them (error 11) are never
// written over. A write never makes the file longer: one that no longer has
// its `records` whole records is error 11 too. What remains open is the
// moment between the compare and the write.
void rewrite_stored_records(RecordFile& f, std::int64_t records, std::int64_t first,
                            std::span<const std::uint8_t> as_read, std::span<const std::uint8_t> in);
// One record of a group of scattered rewrites (rewrite_each).
struct Rewrite {
  std::int64_t at = 0;
  const WpBytes* as_read = nullptr;
  const WpBytes* in = nullptr;
};
// Rewrites the records of `group` in place, in its order, as
// rewrite_stored_records would one after another, but with the file's size read
// once for the group: each record is compared with its `as_read` first,
// then the size is checked, then the records that compared equal are
// written. A record another program changed stops the run with error 11
// once the records before it are written; a file that no longer has its
// `records` whole records is error 11 before anything is written.
void rewrite_each(RecordFile& f, std::int64_t records, std::span<const Rewrite> group);

// Sync and close that stop the run with error 101 when they fail.
void sync_or_stop(RecordFile& f);
void close_or_stop(RecordFile& f);

}  // namespace quivant
