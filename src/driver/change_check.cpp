/*
 * Compares the file's identity, then its size, then a checksum of its records with what the run
 * expects, and stops at the first difference. The checksum is built on the pool as one sum per
 * chunk, and the sums are merged afterwards. A normal return means that identity, size and
 * checksum matched.
 */
#include "driver/change_check.hpp"

#include "support/chunks.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quivant {

void check_unchanged(Platform& platform, const std::string& database, const FileLock& lock, std::int64_t bytes,
                     std::size_t record_size, const RecordChecksum& expected, WorkerPool& pool) {
  if (platform.file_id(database) != lock.id()) stop(Error::database_changed, {database});
  Opened<RecordFile> opened = platform.open_records_readonly(database, record_size);
  if (!opened) stop_read_error(database, opened.error.reason);
  RecordFile& file = *opened.file;
  // The name may have come to mean another file between the check above and the open, so the
  // opened file is compared too.
  if (file.id() != lock.id()) stop(Error::database_changed, {database});
  const std::int64_t now = file.byte_size();
  if (now < 0) stop_read_error(database, file.last_error());
  if (now != bytes) stop(Error::database_changed, {database});

  const auto records = static_cast<std::size_t>(bytes) / record_size;
  const std::size_t chunks = chunk_count(records);
  // Each chunk adds only to its own sum, so the workers need no lock.
  std::vector<RecordChecksum> sums(chunks);
  pool.parallel_for(chunks, [&](std::size_t c) {
    thread_local std::vector<WpBytes> buffer;
    const ChunkRange range = chunk_range(c, records);
    const auto first = static_cast<std::int64_t>(range.first);
    buffer.resize(range.count);
    read_held_records(file, first, buffer);
    for (std::size_t i = 0; i < buffer.size(); ++i) sums[c].add(first + static_cast<std::int64_t>(i), buffer[i]);
  });
  RecordChecksum found;
  for (const RecordChecksum& sum : sums) found.merge(sum);
  // A record appended while the file was read is seen by its size.
  if (!(found == expected) || file.byte_size() != bytes) stop(Error::database_changed, {database});
}

}  // namespace quivant
