#pragma once
// The sorted transfer pass: walks the index in list order, reads each record
// by number, normalises it, and writes it to the new database (kept) or the
// erased-records file, with its listing row, prefix count and HROUTE line.

#include <atomic>
#include <cstdint>
#include <string>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// Where the pass writes. `erased` must be open, positioned after its last
// whole record, whenever any_erased() holds for the index; the text files
// are given exactly when their switch is.
struct TransferOutputs {
  RecordFile& new_database;
  RecordFile* erased = nullptr;
  TextFile* listing = nullptr;       // /L, already holding its heading
  TextFile* prefix_index = nullptr;  // /X
  TextFile* hroute = nullptr;        // /H
  std::string today;                 // the date of the prefix summary pages
};

// Runs the pass over `TOP` and closes it: the listing's closing lines, the
// console row's count, the last prefix summary page. Releases the index.
// Slices of the index are read, normalised and formatted by `pool` in
// parallel; each record goes to the place its position in the walk gives
// it, and the listing, HROUTE lines, prefix counts and console row are taken
// in walk order, so every output is that of one record after another,
// whatever the number of threads. A failed read or write stops the run
// (errors 100, 101), `interrupted` at the next record (error 13).
void transfer_records(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                      const std::atomic<bool>& interrupted, WorkerPool& pool);

// Kept: in buckets 0..39 and VALID.
bool is_kept(unsigned bucket, bool valid);

}  // namespace quivant
