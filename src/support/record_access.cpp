#include "support/record_access.hpp"

#include <string>
#include <vector>

#include "support/stops.hpp"

namespace quivant {
namespace {

bool is_wide(const RecordFile& f) { return f.record_size() == WIDE_RECORD_SIZE; }

// `records` as `f` stores them: their own bytes for a 202-byte file, or
// narrowed into a buffer of this thread's (no allocation per call), valid
// until its next use.
std::span<const std::uint8_t> stored_form(const RecordFile& f, std::span<const WpBytes> records) {
  if (is_wide(f)) return record_bytes(records);
  thread_local std::vector<std::uint8_t> buffer;
  buffer.resize(records.size() * f.record_size());
  narrow_records(records, f.record_size(), buffer);
  return buffer;
}

// Records of the database as it stores them: a short read means that
// another program cut it short (error 11).
void read_held_bytes(RecordFile& f, std::int64_t first, std::span<std::uint8_t> stored) {
  std::string reason;
  if (!f.read_at(first, stored, reason)) {
    if (reason.empty()) stop(Error::database_changed, {f.name()});
    stop_read_error(f.name(), reason);
  }
}

// Error 11 unless the database still has exactly its `records` whole
// records: read once before a write, so that no write lengthens a file
// another program cut short.
void stop_unless_whole(RecordFile& f, std::int64_t records) {
  const std::int64_t now = f.size();
  if (now < 0) stop_read_error(f.name(), f.last_error());
  if (now != records) stop(Error::database_changed, {f.name()});
}

}  // namespace

void READWP(RecordFile& f, std::int64_t rec, WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  WpBytes bytes;
  if (!f.read(std::span<std::uint8_t>(bytes).first(f.record_size()))) {
    const std::string reason = f.last_error();
    // A read may first have to push out records written before it; if those
    // could not be written, the fault lies with the writes.
    if (!f.flush()) stop_write_error(f.name(), f.last_error());
    stop_read_error(f.name(), reason);
  }
  widen_in_place(std::span<WpBytes>(&bytes, 1), f.record_size());
  decode_record(bytes, details);
}

void WRITEWP(RecordFile& f, std::int64_t rec, const WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  const WpBytes bytes = encode_record(details);
  if (!f.write(stored_form(f, std::span<const WpBytes>(&bytes, 1)))) stop_write_error(f.name(), f.last_error());
}

void read_records(RecordFile& f, std::int64_t first, std::span<WpBytes> out) {
  std::string reason;
  // Read into the records' own memory and widened where they lie.
  if (!f.read_at(first, record_bytes(out).first(out.size() * f.record_size()), reason))
    stop_read_error(f.name(), reason);
  widen_in_place(out, f.record_size());
}

void write_records(RecordFile& f, std::int64_t first, std::span<const WpBytes> in) {
  std::string reason;
  if (!f.write_at(first, stored_form(f, in), reason)) stop_write_error(f.name(), reason);
}

void read_held_records(RecordFile& f, std::int64_t first, std::span<WpBytes> out) {
  read_held_bytes(f, first, record_bytes(out).first(out.size() * f.record_size()));
  widen_in_place(out, f.record_size());
}

void read_held_records(RecordFile& f, std::int64_t first, std::span<std::uint8_t> stored, std::span<WpBytes> out) {
  read_held_bytes(f, first, stored);
  widen_records(stored, f.record_size(), out);
}

bool records_hold(RecordFile& f, std::int64_t first, std::span<const WpBytes> expected) {
  std::string reason;
  bool same = true;
  if (!f.holds(first, stored_form(f, expected), same, reason)) {
    if (reason.empty()) return false;  // no longer all there
    stop_read_error(f.name(), reason);
  }
  return same;
}

void rewrite_stored_records(RecordFile& f, std::int64_t records, std::int64_t first,
                            std::span<const std::uint8_t> as_read, std::span<const std::uint8_t> in) {
  std::string reason;
  bool same = true;
  if (!f.holds(first, as_read, same, reason)) {
    if (!reason.empty()) stop_read_error(f.name(), reason);
    same = false;  // no longer all there
  }
  if (!same) stop(Error::database_changed, {f.name()});
  stop_unless_whole(f, records);
  if (!f.write_at(first, in, reason)) stop_write_error(f.name(), reason);
}

void rewrite_each(RecordFile& f, std::int64_t records, std::span<const Rewrite> group) {
  if (group.empty()) return;
  std::size_t same = 0;
  while (same < group.size() && records_hold(f, group[same].at, std::span<const WpBytes>(group[same].as_read, 1)))
    ++same;
  stop_unless_whole(f, records);
  for (std::size_t k = 0; k < same; ++k) write_records(f, group[k].at, std::span<const WpBytes>(group[k].in, 1));
  if (same < group.size()) stop(Error::database_changed, {f.name()});
}

void sync_or_stop(RecordFile& f) {
  if (!f.sync()) stop_write_error(f.name(), f.last_error());
}

void close_or_stop(RecordFile& f) {
  if (!f.close()) stop_write_error(f.name(), f.last_error());
}

}  // namespace quivant
