#include "driver/change_check.hpp"

#include "support/stops.hpp"

namespace quivant {

void check_unchanged(Platform& platform, const std::string& database, const FileLock& lock, std::int64_t bytes,
                     const RecordChecksum& expected) {
  if (platform.file_id(database) != lock.id()) stop(Error::database_changed, {database});
  Opened<RecordFile> opened = platform.open_records_readonly(database);
  if (!opened) stop_read_error(database, opened.error.reason);
  RecordFile& file = *opened.file;
  const std::int64_t now = file.byte_size();
  if (now < 0) stop_read_error(database, file.last_error());
  if (now != bytes) stop(Error::database_changed, {database});

  const std::int64_t records = bytes / static_cast<std::int64_t>(WP_RECORD_SIZE);
  RecordChecksum found;
  WpBytes record;
  for (std::int64_t n = 0; n < records; ++n) {
    if (!file.read(record)) stop_read_error(database, file.last_error());
    found.add(n, record);
  }
  if (!(found == expected)) stop(Error::database_changed, {database});
}

}  // namespace quivant
