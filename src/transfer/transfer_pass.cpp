#include "transfer/transfer_pass.hpp"

#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "analysis/hroute.hpp"
#include "analysis/prefix_index.hpp"
#include "index/progress.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant {
namespace {

constexpr std::size_t kSliceEntries = kRecordsPerChunk;
// The records of a slice are anywhere in the file: each is asked for this
// many records ahead, so the reads do not wait on each other.
constexpr std::size_t kReadAhead = 16;
// The written records start going to disk every so many slices (8 MB), so
// the sync before the renames finds little left to write.
constexpr std::size_t kWritebackSlices = (8u << 20) / (kSliceEntries * WP_RECORD_SIZE);

// What the in-order part needs of one record.
struct Walked {
  WpString<6> callsign;  // normalised
  bool kept = false;
};

// What a slice leaves for the in-order part of the pass.
struct SliceResult {
  std::vector<Walked> records;
  std::vector<WpBytes> kept, erased;  // the stored records, for each file
  std::string listing;  // its rows, each with its line end
  std::string hroute;   // its lines, each with its line end
  std::exception_ptr failure;  // the stop that ended the slice after `records`
};

// Where each slice's records go: the kept and the erased records of the
// slices before it.
struct Placement {
  std::vector<std::int64_t> kept_before, erased_before;
};

unsigned bucket_of(const WP_LIST& entry) { return leading_digit(entry.CALLSIGN); }

Placement place(std::span<const WP_LIST> all, std::size_t slices) {
  Placement p;
  p.kept_before.resize(slices + 1);
  p.erased_before.resize(slices + 1);
  for (std::size_t s = 0; s < slices; ++s) {
    std::int64_t kept = 0;
    const auto slice = all.subspan(s * kSliceEntries, std::min(kSliceEntries, all.size() - s * kSliceEntries));
    for (const WP_LIST& e : slice) kept += is_kept(bucket_of(e), e.VALID) ? 1 : 0;
    p.kept_before[s + 1] = p.kept_before[s] + kept;
    p.erased_before[s + 1] = p.erased_before[s] + static_cast<std::int64_t>(slice.size()) - kept;
  }
  return p;
}

// Reads, normalises and formats the records of one slice.
void transfer_slice(std::span<const WP_LIST> slice, RecordFile& database, const TransferOutputs& out,
                    const std::atomic<bool>& interrupted, SliceResult& result) {
  try {
    for (std::size_t i = 0; i < slice.size(); ++i) {
      stop_if_interrupted(interrupted);
      if (i + kReadAhead < slice.size()) database.will_read(slice[i + kReadAhead].POSN);
      const WP_LIST& node = slice[i];
      WpBytes stored;
      read_records(database, node.POSN, std::span<WpBytes>(&stored, 1));
      WP_REC ENTRY = decode_record(stored);
      normalise(ENTRY);
      const bool is_kept_record = is_kept(bucket_of(node), node.VALID);
      if (is_kept_record) {
        if (out.listing) (result.listing += listing_row(KEPT_ACTION, ENTRY)) += CRLF;
        if (out.hroute)
          if (const auto line = hroute_line(ENTRY)) (result.hroute += *line) += CRLF;
        result.kept.push_back(encode_record(ENTRY));
      } else {
        if (out.listing) (result.listing += listing_row(ERASED_ACTION, ENTRY)) += CRLF;
        if (!out.erased) throw std::logic_error("erased record without an erased-records file");
        result.erased.push_back(encode_record(ENTRY));
      }
      result.records.push_back(Walked{ENTRY.CALLSIGN, is_kept_record});
    }
  } catch (...) {
    result.failure = std::current_exception();
  }
}

}  // namespace

bool is_kept(unsigned bucket, bool valid) { return bucket < REJECTED_BUCKET && valid; }

void transfer_records(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                      const std::atomic<bool>& interrupted, WorkerPool& pool) {
  say_line(console, "Sorting database - transferring records:");
  (void)console.flush();
  ConsoleBatch batch(console);
  std::optional<PrefixCounter> prefixes;
  if (out.prefix_index) prefixes.emplace(batch, *out.prefix_index, out.today);
  // With the prefix index each group line begins with a 7-character heading.
  Progress progress(batch, prefixes ? 7 : 0);
  std::int64_t handled = 0;

  // The entries in walk order: bucket 0 to 40, each in list order.
  const std::span<const WP_LIST> all = TOP.entries();
  const std::size_t slices = (all.size() + kSliceEntries - 1) / kSliceEntries;
  const Placement placement = place(all, slices);
  const std::int64_t erased_base = out.erased ? out.erased->position() : 0;
  const std::size_t window = chunks_in_flight(pool);
  std::vector<SliceResult> results(window);

  pool.ordered(
      slices,
      [&](std::size_t s) {
        SliceResult& result = results[s % window];
        result.records.clear();
        result.kept.clear();
        result.erased.clear();
        result.listing.clear();
        result.hroute.clear();
        result.failure = nullptr;
        const auto slice = all.subspan(s * kSliceEntries, std::min(kSliceEntries, all.size() - s * kSliceEntries));
        transfer_slice(slice, database, out, interrupted, result);
      },
      [&](std::size_t s) {
        SliceResult& result = results[s % window];
        for (const Walked& w : result.records) {
          if (prefixes) {
            // Only kept records are counted, and only they advance the row.
            if (w.kept) {
              prefixes->count(w.callsign.view());
              progress.step(prefixes->group_count());
            }
          } else {
            progress.step(++handled);
          }
        }
        batch.release();
        // Written in walk order by this one thread (the file system takes
        // one writer of a file at a time anyway), each record at the place
        // its slice's position gives it; what a slice made goes out even when
        // it stopped early, as a sequential pass leaves it.
        write_records(out.new_database, placement.kept_before[s], result.kept);
        if (!result.erased.empty()) write_records(*out.erased, erased_base + placement.erased_before[s], result.erased);
        if ((s + 1) % kWritebackSlices == 0) {
          out.new_database.start_writeback();
          if (out.erased) out.erased->start_writeback();
        }
        if (out.listing) put(*out.listing, result.listing);
        if (out.hroute) put(*out.hroute, result.hroute);
        if (result.failure) std::rethrow_exception(result.failure);
      },
      window);
  TOP.release();

  if (out.listing) put(*out.listing, listing_closing());
  close_progress(console, prefixes ? prefixes->group_count() : handled);
  if (prefixes) prefixes->write_last_page();
}

}  // namespace quivant
