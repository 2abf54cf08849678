#pragma once
// Nothing changed behind the run's back: before the renames, the database
// must hold exactly the records the run read, as the run corrected them.

#include <cstdint>
#include <string>

#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// Reads `database` afresh through its name, in chunks on `pool`: it must
// still be the locked file, of `bytes` bytes, and its records of
// `record_size` bytes must give `expected`. Otherwise error 11 naming the
// database; a failed read is error 100.
void check_unchanged(Platform& platform, const std::string& database, const FileLock& lock, std::int64_t bytes,
                     std::size_t record_size, const RecordChecksum& expected, WorkerPool& pool);

}  // namespace quivant
