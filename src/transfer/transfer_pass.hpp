#pragma once
// The sorted transfer pass: walks the index in list order, reads each record
// by number, normalises it, and writes it to the new database (kept) or the
// erased-records file, with its listing row, prefix count and HROUTE line.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "analysis/prefix_index.hpp"
#include "transfer/new_database_writer.hpp"
#include "transfer/prefix_groups.hpp"
#include "transfer/slice_preparation.hpp"
#include "index/progress.hpp"
#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/text_output.hpp"
#include "support/chunks.hpp"
#include "support/deferred_stop.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// Where the pass writes. `erased` must be open, positioned after its last
// whole record, before the first erased record is written (see
// RecordTransfer::set_erased); the text files are given exactly when their
// switch is.
struct TransferOutputs {
  RecordFile& new_database;
  RecordFile* erased = nullptr;
  TextFile* listing = nullptr;       // /L, already holding its heading
  TextFile* prefix_index = nullptr;  // /X
  TextFile* hroute = nullptr;        // /H
  std::string today;                 // the date of the prefix summary pages
};

// The pass in chunks (CHUNK_SIZE entries) of the walk (bucket 0 to 40,
// each in list order), so that it can run close behind another pass: slice
// s is read, normalised and formatted by prepare(s) on any thread, at most
// chunks_in_flight() slices at once (slice s uses buffer s % that), and then
// written by write(s), strictly in order. Each record goes to the place its
// position in the walk gives it; the listing, HROUTE lines, prefix counts
// and console row are taken in walk order, so every output is that of one
// record after another.
//
// The kept records go to the new database, and the rows and lines to the
// listing and the HROUTE file, from the threads that prepare the slices, one
// slice after the other (an InOrderLane), and none is stored after one
// failed. A file takes one writer at a time anyway, and
// this one runs beside the thread that takes the slices in order, which has
// the console, the erased records and another pass's work; write(s) waits
// for slice s to be stored, and raises the stops in the order of one write
// after the other.
//
// prepare(s) may run only once the entries of slice s have their final
// VALID and their records their final bytes. A failed read or write stops
// the run (errors 100, 101), `interrupted` at the next record (error 13):
// prepare() keeps its stop for write() to raise in turn.
class RecordTransfer {
 public:
  // Writes the pass's heading line to `console`. The slices in flight are
  // chunks_in_flight(pool).
  RecordTransfer(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                 const std::atomic<bool>& interrupted, const WorkerPool& pool);
  RecordTransfer(const RecordTransfer&) = delete;
  RecordTransfer& operator=(const RecordTransfer&) = delete;

  std::size_t slices() const { return slices_; }
  void prepare(std::size_t s);
  // True once an erased-records file was given.
  bool has_erased() const { return out_.erased != nullptr; }
  // True when slice s (prepared) has erased records and no erased-records
  // file was given yet.
  bool needs_erased(std::size_t s) const;
  void set_erased(RecordFile& erased);
  void write(std::size_t s);
  // The listing's closing lines, the console row's count, the last prefix
  // summary page; releases the index.
  void finish();

  // The erased records of slice s, from its write(s) until prepare(s +
  // chunks_in_flight()): their places in the slice, callsigns and reasons.
  std::span<const ErasedNote> erased_notes(std::size_t s) const {
    return results_[s % results_.size()].prepared.erased_notes;
  }
  // What the slices written so far did.
  std::int64_t kept() const { return kept_; }
  std::int64_t erased() const { return erased_written_; }
  std::int64_t normalised() const { return normalised_; }

 private:
  // What a slice leaves for the in-order part.
  struct SliceResult {
    PreparedSlice prepared;
    DeferredStop kept_failure;  // the failed store of the kept records
    DeferredStop text_failure;  // the failed write of the listing rows or HROUTE lines
  };

  // The lane's step for slice s.
  void store(std::size_t s, SliceResult& result);
  // Error 101 naming the new database if its records already failed to
  // reach the disk (a background persist): the failure that came first.
  void stop_for_earlier_failure();

  WpIndex& TOP_;
  RecordFile& database_;
  TransferOutputs out_;
  TextFile& console_;
  const std::atomic<bool>& interrupted_;
  std::span<const WP_LIST> all_;
  std::size_t slices_;
  std::vector<SliceResult> results_;
  ConsoleBatch batch_;
  std::optional<PrefixCounter> prefixes_;
  std::optional<PrefixGroups> groups_;  // the console row's lines, with prefixes_
  Progress progress_;
  std::int64_t handled_ = 0;
  std::int64_t erased_written_ = 0;  // records this pass wrote to the erased-records file
  std::int64_t kept_ = 0;            // records it handed to the new database
  std::int64_t normalised_ = 0;      // records the normalisation changed
  NewDatabaseWriter new_database_;
  // The storing of the kept records, the rows and the lines; the field
  // after it is written only by the lane's steps, one at a time, and handed
  // from step to step through the lane (driver/walk_concurrency.hpp).
  InOrderLane store_lane_;
  bool store_failed_ = false;
  std::int64_t erased_base_ = 0;  // where the erased records start
};

// Runs the pass over `TOP` on `pool`, on its own, and closes it (see
// RecordTransfer::finish). `out.erased` must be open if any_erased(TOP).
// The form of one pass after the other, which the run does not use (it
// walks the check and the transfer together) and the walk is tested against.
void transfer_records(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                      const std::atomic<bool>& interrupted, WorkerPool& pool);


}  // namespace quivant
