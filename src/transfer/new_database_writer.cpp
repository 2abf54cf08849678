/*
 * Appends slices at a running record position and periodically asks for a background persist.
 */
#include "transfer/new_database_writer.hpp"

#include <exception>

#include "support/chunks.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"

namespace quivant {
// Ties the header's literal 512 to CHUNK_SIZE; the quotient is 81.
static_assert(WRITEBACK_SLICES == (8u << 20) / (CHUNK_SIZE * WIDE_RECORD_SIZE));

void NewDatabaseWriter::store(std::size_t s, std::span<const WpBytes> kept) {
  write_records(file_, stored_, kept);
  stored_ += static_cast<std::int64_t>(kept.size());
  // Counting from s + 1 puts the first request after slice 80.
  if ((s + 1) % WRITEBACK_SLICES == 0) {
    file_.start_writeback();
    persist_.ask();
  }
}

void NewDatabaseWriter::finish() {
  try {
    persist_.finish();
  } catch (const Stop&) {
    throw;
  } catch (const std::exception& e) {
    stop_write_error(file_.name(), e.what());
  }
}

}  // namespace quivant
