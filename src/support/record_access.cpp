#include "support/record_access.hpp"

#include <string>

#include "support/stops.hpp"

namespace quivant {

void READWP(RecordFile& f, std::int64_t rec, WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  WpBytes bytes;
  if (!f.read(bytes)) {
    const std::string reason = f.last_error();
    // A read may first have to push out records written before it; if those
    // could not be written, the fault lies with the writes.
    if (!f.flush()) stop_write_error(f.name(), f.last_error());
    stop_read_error(f.name(), reason);
  }
  decode_record(bytes, details);
}

void WRITEWP(RecordFile& f, std::int64_t rec, const WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  if (!f.write(encode_record(details))) stop_write_error(f.name(), f.last_error());
}

void read_records(RecordFile& f, std::int64_t first, std::span<WpBytes> out) {
  std::string reason;
  if (!f.read_at(first, out, reason)) stop_read_error(f.name(), reason);
}

void write_records(RecordFile& f, std::int64_t first, std::span<const WpBytes> in) {
  std::string reason;
  if (!f.write_at(first, in, reason)) stop_write_error(f.name(), reason);
}

void sync_or_stop(RecordFile& f) {
  if (!f.sync()) stop_write_error(f.name(), f.last_error());
}

void close_or_stop(RecordFile& f) {
  if (!f.close()) stop_write_error(f.name(), f.last_error());
}

}  // namespace quivant
