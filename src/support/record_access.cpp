#include "support/record_access.hpp"

#include "support/stops.hpp"

namespace quivant {

void READWP(RecordFile& f, std::int64_t rec, WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  WpBytes bytes;
  if (!f.read(bytes)) {
    // A read may first have to push out records written before it; if those
    // could not be written, the fault lies with the writes.
    if (!f.flush()) stop_write_error(f.name());
    stop_read_error(f.name());
  }
  decode_record(bytes, details);
}

void WRITEWP(RecordFile& f, std::int64_t rec, const WP_REC& details) {
  if (rec != CURRENT) f.seek(rec);
  if (!f.write(encode_record(details))) stop_write_error(f.name());
}

void sync_or_stop(RecordFile& f) {
  if (!f.sync()) stop_write_error(f.name());
}

void close_or_stop(RecordFile& f) {
  if (!f.close()) stop_write_error(f.name());
}

}  // namespace quivant
