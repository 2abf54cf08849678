#include "transfer/transfer_pass.hpp"

#include <span>
#include <stdexcept>

#include "analysis/hroute.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant {
namespace {

// The records of a slice are anywhere in the file: each is asked for this
// many records ahead, so the reads do not wait on each other.
constexpr std::size_t kReadAhead = 16;
// The written records start going to disk every so many slices (8 MB), so
// the sync before the renames finds little left to write.
constexpr std::size_t kWritebackSlices = (8u << 20) / (CHUNK_SIZE * WIDE_RECORD_SIZE);

unsigned bucket_of(const WP_LIST& entry) { return leading_digit(entry.CALLSIGN); }

}  // namespace

bool is_kept(unsigned bucket, bool valid) { return bucket < REJECTED_BUCKET && valid; }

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
      store_lane_(results_.size(), [this](std::size_t s) { store(s, results_[s % results_.size()]); }),
      persist_(pool, [this] { out_.new_database.persist(); }) {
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
  result.records.clear();
  result.kept.clear();
  result.erased.clear();
  result.listing.clear();
  result.hroute.clear();
  result.failure.clear();
  result.kept_failure.clear();
  result.text_failure.clear();
  const ChunkRange range = chunk_range(s, all_.size());
  const auto slice = all_.subspan(range.first, range.count);
  try {
    for (std::size_t i = 0; i < slice.size(); ++i) {
      stop_if_interrupted(interrupted_);
      if (i + kReadAhead < slice.size()) database_.will_read(slice[i + kReadAhead].POSN);
      const WP_LIST& node = slice[i];
      WpBytes stored;
      read_held_records(database_, node.POSN, std::span<WpBytes>(&stored, 1));
      WP_REC ENTRY = decode_record(stored);
      normalise(ENTRY);
      const bool is_kept_record = is_kept(bucket_of(node), node.VALID);
      if (is_kept_record) {
        if (out_.listing) (result.listing += listing_row(KEPT_ACTION, ENTRY)) += CRLF;
        if (out_.hroute)
          if (const auto line = hroute_line(ENTRY)) (result.hroute += *line) += CRLF;
        result.kept.push_back(encode_record(ENTRY));
      } else {
        if (out_.listing) (result.listing += listing_row(ERASED_ACTION, ENTRY)) += CRLF;
        result.erased.push_back(encode_record(ENTRY));
      }
      result.records.push_back(Walked{ENTRY.CALLSIGN, is_kept_record});
    }
  } catch (...) {
    result.failure.keep();
  }
  store_lane_.ready(s);
}

// What a slice made goes out even when it stopped early, as a sequential
// pass leaves it; after a failed store nothing more is stored.
void RecordTransfer::store(std::size_t s, SliceResult& result) {
  if (store_failed_) return;
  try {
    write_records(out_.new_database, kept_stored_, result.kept);
    kept_stored_ += static_cast<std::int64_t>(result.kept.size());
    if ((s + 1) % kWritebackSlices == 0) {
      out_.new_database.start_writeback();
      persist_.ask();
    }
  } catch (...) {
    result.kept_failure.keep();
    store_failed_ = true;
    return;
  }
  try {
    if (out_.listing) put(*out_.listing, result.listing);
    if (out_.hroute) put(*out_.hroute, result.hroute);
  } catch (...) {
    result.text_failure.keep();
    store_failed_ = true;
  }
}

bool RecordTransfer::needs_erased(std::size_t s) const {
  return !has_erased() && !results_[s % results_.size()].erased.empty();
}

void RecordTransfer::set_erased(RecordFile& erased) {
  out_.erased = &erased;
  erased_base_ = erased.position();
}

void RecordTransfer::write(std::size_t s) {
  SliceResult& result = results_[s % results_.size()];
  store_lane_.wait(s);
  for (const Walked& w : result.records) {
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
  if (!result.erased.empty()) {
    if (!out_.erased) throw std::logic_error("erased record without an erased-records file");
    try {
      write_records(*out_.erased, erased_base_ + erased_written_, result.erased);
    } catch (const Stop&) {
      stop_for_earlier_failure();
      throw;
    }
    erased_written_ += static_cast<std::int64_t>(result.erased.size());
  }
  if ((s + 1) % kWritebackSlices == 0 && out_.erased) out_.erased->start_writeback();
  if (result.text_failure) {
    stop_for_earlier_failure();
    result.text_failure.raise();
  }
  result.failure.raise();
}

// On a full disk the new database's writes may have failed first, unseen
// until its sync (the system takes the bytes and finds no room for them
// only when it writes them out): that is the failure to name.
void RecordTransfer::stop_for_earlier_failure() {
  const std::string failure = out_.new_database.persist_failure();
  if (!failure.empty()) stop_write_error(out_.new_database.name(), failure);
}

void RecordTransfer::finish() {
  // A failure of the background persist is the new database's write error.
  try {
    persist_.finish();
  } catch (const Stop&) {
    throw;
  } catch (const std::exception& e) {
    stop_write_error(out_.new_database.name(), e.what());
  }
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
