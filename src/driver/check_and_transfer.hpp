#pragma once
// The home BBS check and the sorted transfer, run as one walk of the index:
// the transfer follows a few chunks behind the check, so that the new
// database goes to disk while the check still runs. Why that is free of
// data races: driver/walk_concurrency.hpp.

#include <atomic>
#include <functional>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/worker_pool.hpp"
#include "transfer/transfer_pass.hpp"

namespace quivant {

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
void check_and_transfer(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, const TransferOutputs& out,
                        const std::function<RecordFile&()>& open_erased, TextFile& console,
                        const std::atomic<bool>& interrupted, WorkerPool& pool);

}  // namespace quivant
