#pragma once
// The index build pass: reads every record of the database in file order,
// cleans both home fields (rewriting a record in place, CHANGED "I", when the
// cleaning changed it), and builds the index TOP.

#include <atomic>
#include <cstdint>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// What the build pass leaves: the index, each rejected entry noting why
// (WP_LIST::why_erased), and how many records the cleaning changed.
struct BuiltIndex {
  WpIndex TOP;
  std::int64_t cleaned = 0;  // records whose home fields the cleaning changed, rewritten in place
};

// Record `bytes` as the build pass leaves it: both home fields cleaned, and
// CHANGED "I" where that changed them (true then). It depends on the record
// alone: a trial run, which writes nothing, cleans each record again as it
// reads it.
bool clean_as_indexed(WpBytes& bytes);

// Reads records 0 .. records-1 of `database` and returns their complete
// index; `checksum` gets every record as read, and as rewritten. Chunks of
// records are worked on by `pool` in parallel; their results are taken in
// file order, so the index, the progress row and the count on `console` are
// those of one record after another, whatever the number of threads. A
// failed read or rewrite stops the run (errors 100, 101), `interrupted` at
// the next record (error 13), as a sequential pass would at that chunk.
BuiltIndex build_index(RecordFile& database, std::int64_t records, RecordChecksum& checksum, TextFile& console,
                       const std::atomic<bool>& interrupted, WorkerPool& pool);

}  // namespace quivant
