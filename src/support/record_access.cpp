#include "support/record_access.hpp"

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

WpBytes WRITEWP(RecordFile& f, std::int64_t rec, const WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  const WpBytes bytes = encode_record(details);
  if (!f.write(bytes)) stop_write_error(f.name(), f.last_error());
  return bytes;
}

void sync_or_stop(RecordFile& f) {
  if (!f.sync()) stop_write_error(f.name(), f.last_error());
}

void close_or_stop(RecordFile& f) {
  if (!f.close()) stop_write_error(f.name(), f.last_error());
}

}  // namespace quivant
