#include "support/record_access.hpp"

#include <string>
#include <vector>

#include "support/stops.hpp"

namespace quivant {
namespace {

bool is_wide(const RecordFile& f) { return f.record_size() == WIDE_RECORD_SIZE; }

// A buffer of this thread's for records in a file's own layout, so that a
// 194-byte file costs no allocation per call.
std::span<std::uint8_t> layout_buffer(const RecordFile& f, std::size_t records) {
  thread_local std::vector<std::uint8_t> buffer;
  buffer.resize(records * f.record_size());
  return buffer;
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
  bool ok = false;
  if (is_wide(f)) {
    ok = f.write(bytes);
  } else {
    const std::span<std::uint8_t> stored = layout_buffer(f, 1);
    narrow_records(std::span<const WpBytes>(&bytes, 1), f.record_size(), stored);
    ok = f.write(stored);
  }
  if (!ok) stop_write_error(f.name(), f.last_error());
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
  std::span<const std::uint8_t> stored = record_bytes(in);
  if (!is_wide(f)) {
    const std::span<std::uint8_t> narrow = layout_buffer(f, in.size());
    narrow_records(in, f.record_size(), narrow);
    stored = narrow;
  }
  if (!f.write_at(first, stored, reason)) stop_write_error(f.name(), reason);
}

bool records_hold(RecordFile& f, std::int64_t first, std::span<const WpBytes> expected) {
  std::string reason;
  std::span<const std::uint8_t> stored = record_bytes(expected);
  if (!is_wide(f)) {
    const std::span<std::uint8_t> narrow = layout_buffer(f, expected.size());
    narrow_records(expected, f.record_size(), narrow);
    stored = narrow;
  }
  bool same = true;
  if (!f.holds(first, stored, same, reason)) stop_read_error(f.name(), reason);
  return same;
}

void sync_or_stop(RecordFile& f) {
  if (!f.sync()) stop_write_error(f.name(), f.last_error());
}

void close_or_stop(RecordFile& f) {
  if (!f.close()) stop_write_error(f.name(), f.last_error());
}

}  // namespace quivant
