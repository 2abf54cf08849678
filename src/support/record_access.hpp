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
// Whether records first, first + 1, ... of `f` hold `expected` now
// (RecordFile::holds); a failed read stops the run with error 100.
[[nodiscard]] bool records_hold(RecordFile& f, std::int64_t first, std::span<const WpBytes> expected);

// Sync and close that stop the run with error 101 when they fail.
void sync_or_stop(RecordFile& f);
void close_or_stop(RecordFile& f);

}  // namespace quivant
