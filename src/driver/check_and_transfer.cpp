#include "driver/check_and_transfer.hpp"

#include <deque>
#include <vector>

#include "support/chunks.hpp"
#include "support/deferred_stop.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

// The walk: step i checks chunk i and transfers slice i - lag. The pool
// starts step i only once step i - lag has been taken in order, so the
// check has then settled every entry of that slice. Until the check has
// ended, the transfer's console lines are held back and its stops kept, so
// that every output is that of the check followed by the transfer.
class Walk {
 public:
  Walk(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, const TransferOutputs& out,
       const std::function<RecordFile&()>& open_erased, TextFile& console, const std::atomic<bool>& interrupted,
       WorkerPool& pool, WalkReport* report, RepairLog* repairs)
      : TOP_(TOP),
        open_erased_(open_erased),
        lag_(chunks_in_flight(pool)),
        report_(report),
        check_(TOP, database, checksum, console, interrupted, pool),
        transfer_console_(console),
        transfer_(TOP, database, out, transfer_console_, interrupted, pool) {
    if (report_) check_.note_repairs();
    if (repairs) check_.log_repairs(*repairs);
  }

  void run(WorkerPool& pool) {
    const std::size_t chunks = check_.chunks();
    if (chunks == 0) end_check();
    const std::size_t steps = transfer_.slices() == 0 ? 0 : transfer_.slices() + lag_;
    pool.ordered(
        steps,
        [&](std::size_t i) {
          if (i < chunks) check_.look_up(i);
          if (i >= lag_) transfer_.prepare(i - lag_);
        },
        [&](std::size_t i) {
          if (i < chunks) {
            check_.repair(i);
            if (report_) repairs_.push_back(check_.take_repair_notes());
            if (i + 1 == chunks) end_check();
          }
          if (i >= lag_) transfer_step(i - lag_);
        },
        lag_);
    transfer_.finish();
  }

  WalkCounts counts() const {
    return WalkCounts{check_.repaired(), transfer_.kept(), transfer_.erased(), transfer_.normalised()};
  }

 private:
  // Where a run of one pass after the other has the check behind it: its
  // row closes, the erased records are opened if the transfer will need
  // them, the transfer's lines go out, and a stop it kept comes now.
  void end_check() {
    check_.finish();
    checked_ = true;
    opening_failed_.raise();
    if (!transfer_.has_erased() && any_erased(TOP_)) transfer_.set_erased(open_erased_());
    transfer_console_.let_through();
    transfer_failed_.raise();
  }

  // One slice of the transfer, in order. A stop of it while the check still
  // runs waits for the check to go through; none follows it.
  void transfer_step(std::size_t s) {
    if (opening_failed_ || transfer_failed_) return;
    if (transfer_.needs_erased(s)) {
      try {
        transfer_.set_erased(open_erased_());
      } catch (...) {
        if (checked_) throw;
        opening_failed_.keep();
        return;
      }
    }
    try {
      transfer_.write(s);
    } catch (...) {
      if (checked_) throw;
      transfer_failed_.keep();
      return;
    }
    if (report_) tell(s);
  }

  // The repairs of check chunk s and the erased records of slice s, which
  // cover the same places of the walk, in walk order.
  void tell(std::size_t s) {
    std::vector<RepairNote> repairs;
    if (s < check_.chunks()) {
      repairs = std::move(repairs_.front());
      repairs_.pop_front();
    }
    const std::size_t first = s * CHUNK_SIZE;
    auto r = repairs.begin();
    for (ErasedNote note : transfer_.erased_notes(s)) {
      note.at += first;
      for (; r != repairs.end() && r->at < note.at; ++r) report_->repaired(*r);
      report_->erased(note);
    }
    for (; r != repairs.end(); ++r) report_->repaired(*r);
  }

  WpIndex& TOP_;
  const std::function<RecordFile&()>& open_erased_;
  const std::size_t lag_;
  WalkReport* const report_;
  // The repairs of each check chunk whose slice the transfer has not yet
  // written, oldest first.
  std::deque<std::vector<RepairNote>> repairs_;
  HomeBbsCheck check_;
  HeldConsole transfer_console_;
  RecordTransfer transfer_;
  bool checked_ = false;
  DeferredStop opening_failed_;   // opening the erased records, while the check ran
  DeferredStop transfer_failed_;  // a stop of the transfer, while the check ran
};

}  // namespace

WalkCounts check_and_transfer(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, const TransferOutputs& out,
                              const std::function<RecordFile&()>& open_erased, TextFile& console,
                              const std::atomic<bool>& interrupted, WorkerPool& pool, WalkReport* report,
                              RepairLog* repairs) {
  Walk walk(TOP, database, checksum, out, open_erased, console, interrupted, pool, report, repairs);
  walk.run(pool);
  return walk.counts();
}

}  // namespace quivant
