#include "driver/check_and_transfer.hpp"

#include <exception>

#include "analysis/home_bbs_check.hpp"
#include "support/text_output.hpp"

namespace quivant {

void check_and_transfer(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, const TransferOutputs& out,
                        const std::function<RecordFile&()>& open_erased, TextFile& console,
                        const std::atomic<bool>& interrupted, WorkerPool& pool) {
  // Step i of the walk checks chunk i and transfers slice i - lag: the
  // pool starts step i only once step i - lag has been taken in order, so
  // the check has then settled every entry of that slice.
  const std::size_t lag = chunks_in_flight(pool);
  HomeBbsCheck check(TOP, database, checksum, console, interrupted, pool);
  HeldConsole transfer_console(console);
  RecordTransfer transfer(TOP, database, out, transfer_console, interrupted, pool);

  bool checked = false;
  std::exception_ptr opening_failed;   // opening the erased records, while the check ran
  std::exception_ptr transfer_failed;  // a stop of the transfer, while the check ran
  // Where a run of one pass after the other has the check behind it.
  const auto end_check = [&] {
    check.finish();
    checked = true;
    if (opening_failed) std::rethrow_exception(opening_failed);
    if (!transfer.has_erased() && any_erased(TOP)) transfer.set_erased(open_erased());
    transfer_console.let_through();
    if (transfer_failed) std::rethrow_exception(transfer_failed);
  };
  // A failure of the transfer waits for the check to go through.
  const auto transfer_step = [&](std::size_t s) {
    if (opening_failed || transfer_failed) return;
    if (transfer.needs_erased(s)) {
      try {
        transfer.set_erased(open_erased());
      } catch (...) {
        if (checked) throw;
        opening_failed = std::current_exception();
        return;
      }
    }
    try {
      transfer.write(s);
    } catch (...) {
      if (checked) throw;
      transfer_failed = std::current_exception();
    }
  };

  const std::size_t chunks = check.chunks();
  if (chunks == 0) end_check();
  const std::size_t steps = transfer.slices() == 0 ? 0 : transfer.slices() + lag;
  pool.ordered(
      steps,
      [&](std::size_t i) {
        if (i < chunks) check.look_up(i);
        if (i >= lag) transfer.prepare(i - lag);
      },
      [&](std::size_t i) {
        if (i < chunks) {
          check.repair(i);
          if (i + 1 == chunks) end_check();
        }
        if (i >= lag) transfer_step(i - lag);
      },
      lag);
  transfer.finish();
}

}  // namespace quivant
