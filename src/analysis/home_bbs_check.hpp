#pragma once
// The home BBS field check: each record whose index entry is not VALID gets
// the two home fields of its home BBS's record when that record is VALID,
// is rewritten in place with CHANGED "I", and becomes VALID.

#include <atomic>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// Walks buckets 0..39 of `TOP` in list order, repairing records of
// `database` in place (`checksum` follows each rewrite); the progress row
// counts the buckets that hold entries. The records and their home BBS
// entries are looked up on `pool` in parallel; the repairs, which depend on
// each other, are made in walk order, so the outcome is that of one repair
// after another. A failed read
// or rewrite stops the run (errors 100, 101), `interrupted` at the next
// repair (error 13).
void check_home_bbs(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted, WorkerPool& pool);

}  // namespace quivant
