#include "transfer/transfer_pass.hpp"

#include <span>
#include <stdexcept>

#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "transfer/listing.hpp"

namespace quivant {

RecordTransfer::RecordTransfer(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                               const std::atomic<bool>& interrupted, const WorkerPool& pool)
    : TOP_(TOP),
      database_(database),
      out_(out),
      console_(console),
      interrupted_(interrupted),
      all_(TOP.entries()),
      slices_(chunk_count(all_.size())),
      results_(chunks_in_flight(pool)),
      batch_(console),
      // With the prefix index each group line begins with a 7-character heading.
      progress_(batch_, out.prefix_index ? 7 : 0),
      new_database_(out.new_database, pool),
      store_lane_(results_.size(), [this](std::size_t s) { store(s, results_[s % results_.size()]); }) {
  say_line(console, "Sorting database - transferring records:");
  (void)console.flush();
  if (out.prefix_index) {
    prefixes_.emplace(*out.prefix_index, out.today);
    groups_.emplace(batch_);
  }
  if (out.erased) erased_base_ = out.erased->position();
}

// Reads, normalises and formats the records of one slice.
void RecordTransfer::prepare(std::size_t s) {
  SliceResult& result = results_[s % results_.size()];
  result.kept_failure.clear();
  result.text_failure.clear();
  const ChunkRange range = chunk_range(s, all_.size());
  prepare_slice(all_.subspan(range.first, range.count), database_, out_.listing != nullptr, out_.hroute != nullptr,
                interrupted_, result.prepared);
  store_lane_.ready(s);
}

// What a slice made goes out even when it stopped early, as a sequential
// pass leaves it; after a failed store nothing more is stored.
void RecordTransfer::store(std::size_t s, SliceResult& result) {
  if (store_failed_) return;
  try {
    new_database_.store(s, result.prepared.kept);
  } catch (...) {
    result.kept_failure.keep();
    store_failed_ = true;
    return;
  }
  try {
    if (out_.listing) put(*out_.listing, result.prepared.listing);
    if (out_.hroute) put(*out_.hroute, result.prepared.hroute);
  } catch (...) {
    result.text_failure.keep();
    store_failed_ = true;
  }
}

bool RecordTransfer::needs_erased(std::size_t s) const {
  return !has_erased() && !results_[s % results_.size()].prepared.erased.empty();
}

void RecordTransfer::set_erased(RecordFile& erased) {
  out_.erased = &erased;
  erased_base_ = erased.position();
}

void RecordTransfer::write(std::size_t s) {
  SliceResult& result = results_[s % results_.size()];
  store_lane_.wait(s);
  for (const WalkedRecord& w : result.prepared.records) {
    kept_ += w.kept ? 1 : 0;
    if (prefixes_) {
      // Only kept records are counted, and only they advance the row.
      if (w.kept) {
        // The group's line comes before a full page of the index, as the
        // count that opens it comes first.
        groups_->count(w.callsign.view(), prefixes_->begins_entry(w.callsign.view()));
        prefixes_->count(w.callsign.view());
        progress_.step(groups_->group_count());
      }
    } else {
      progress_.step(++handled_);
    }
  }
  batch_.release();
  // The other files in walk order, each record at the place the counts
  // before it give; what a slice made goes out even when it stopped early.
  result.kept_failure.raise();
  const std::vector<WpBytes>& erased = result.prepared.erased;
  if (!erased.empty()) {
    if (!out_.erased) throw std::logic_error("erased record without an erased-records file");
    try {
      write_records(*out_.erased, erased_base_ + erased_written_, erased);
    } catch (const Stop&) {
      stop_for_earlier_failure();
      throw;
    }
    erased_written_ += static_cast<std::int64_t>(erased.size());
  }
  normalised_ += result.prepared.normalised;
  if ((s + 1) % WRITEBACK_SLICES == 0 && out_.erased) out_.erased->start_writeback();
  if (result.text_failure) {
    stop_for_earlier_failure();
    result.text_failure.raise();
  }
  result.prepared.failure.raise();
}

// On a full disk the new database's writes may have failed first, unseen
// until its sync (the system takes the bytes and finds no room for them
// only when it writes them out): that is the failure to name.
void RecordTransfer::stop_for_earlier_failure() {
  const std::string failure = new_database_.persist_failure();
  if (!failure.empty()) stop_write_error(new_database_.name(), failure);
}

void RecordTransfer::finish() {
  new_database_.finish();
  TOP_.release();
  if (out_.listing) put(*out_.listing, listing_closing());
  close_progress(console_, groups_ ? groups_->group_count() : handled_);
  if (prefixes_) prefixes_->write_last_page();
}

void transfer_records(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                      const std::atomic<bool>& interrupted, WorkerPool& pool) {
  RecordTransfer transfer(TOP, database, out, console, interrupted, pool);
  pool.ordered(
      transfer.slices(), [&](std::size_t s) { transfer.prepare(s); }, [&](std::size_t s) { transfer.write(s); },
      chunks_in_flight(pool));
  transfer.finish();
}

}  // namespace quivant
