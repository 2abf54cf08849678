#pragma once
// The home BBS check and the sorted transfer, run as one walk of the index:
// the transfer follows a few chunks behind the check, so that the new
// database goes to disk while the check still runs. Why that is free of
// data races: driver/walk_concurrency.hpp.

#include <atomic>
#include <cstdint>
#include <functional>

#include "analysis/home_bbs_check.hpp"
#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/worker_pool.hpp"
#include "transfer/transfer_pass.hpp"

namespace quivant {

// What the walk tells of single records, as it goes: each repair and each
// erased record once, in walk order, whatever the number of threads.
class WalkReport {
 public:
  virtual ~WalkReport() = default;
  virtual void repaired(const RepairNote& note) = 0;
  // `note.at` is the record's place in the walk.
  virtual void erased(const ErasedNote& note) = 0;
};

// What the walk did.
struct WalkCounts {
  std::int64_t repaired = 0;    // records the check repaired from their home BBS's record
  std::int64_t kept = 0;        // records written to the new database
  std::int64_t erased = 0;      // records appended to the erased-records file
  std::int64_t normalised = 0;  // records the normalisation changed
};

// Runs the home BBS check over `TOP` and then the transfer pass, on `pool`,
// with every output as if the second began when the first had ended: the
// transfer takes each slice of the index as soon as the check has settled
// its entries, its console lines are held back until the check has closed
// its row, and its stops come only then (a stop of the check comes first,
// as it would).
//
// `out.erased` is left null: `open_erased` opens the erased-records file,
// positioned after its last whole record, at the first erased record the
// transfer writes, or when the check ends with any_erased(TOP); a stop
// while opening it comes right after the check's lines, before the
// transfer's heading.
//
// `repairs`, if given, hears of each repair as the check makes it
// (HomeBbsCheck::log_repairs).
//
// `report`, if given, hears of each repair and erased record once the
// transfer has written its slice: a repair is held from the check's chunk
// until then, which keeps at most chunks_in_flight(pool) chunks of them.
WalkCounts check_and_transfer(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, const TransferOutputs& out,
                              const std::function<RecordFile&()>& open_erased, TextFile& console,
                              const std::atomic<bool>& interrupted, WorkerPool& pool, WalkReport* report = nullptr,
                              RepairLog* repairs = nullptr);

}  // namespace quivant
