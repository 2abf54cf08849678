/*
 * Turns one slice of the walk into in-memory output and writes no file itself. Each record is
 * read, judged kept or erased by its index entry, normalised, formatted and encoded again, all
 * into the caller's PreparedSlice. An exception in the loop is held there too, beside the results
 * of the records before it.
 */
#include "transfer/slice_preparation.hpp"

#include "analysis/hroute.hpp"
#include "index/callsign_key.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant {
namespace {

// The records of a slice are anywhere in the file: each is asked for this
// many records ahead, so the reads do not wait on each other.
constexpr std::size_t kReadAhead = 16;

unsigned bucket_of(const WP_LIST& entry) { return leading_digit(entry.CALLSIGN); }

}  // namespace

bool is_kept(unsigned bucket, bool valid) { return bucket < REJECTED_BUCKET && valid; }

void prepare_slice(std::span<const WP_LIST> slice, RecordFile& database, bool listing, bool hroute,
                   const std::atomic<bool>& interrupted, PreparedSlice& out) {
  out.records.clear();
  out.kept.clear();
  out.erased.clear();
  out.erased_notes.clear();
  out.normalised = 0;
  out.listing.clear();
  out.hroute.clear();
  out.failure.clear();
  try {
    for (std::size_t i = 0; i < slice.size(); ++i) {
      stop_if_interrupted(interrupted);
      // In a slice of 20, records 0 to 3 announce 16 to 19; the first 16 are never announced.
      if (i + kReadAhead < slice.size()) database.will_read(slice[i + kReadAhead].POSN);
      const WP_LIST& node = slice[i];
      WpBytes stored;
      read_held_records(database, node.POSN, std::span<WpBytes>(&stored, 1));
      WP_REC ENTRY = decode_record(stored);
      const bool is_kept_record = is_kept(bucket_of(node), node.VALID);
      // Must come before normalise(), which may change the callsign in place.
      if (!is_kept_record) out.erased_notes.push_back(ErasedNote{i, ENTRY.CALLSIGN, node.why_erased});
      if (normalise(ENTRY)) ++out.normalised;
      if (is_kept_record) {
        if (listing) (out.listing += listing_row(KEPT_ACTION, ENTRY)) += CRLF;
        // A kept record may give no line; it is still stored.
        if (hroute)
          if (const auto line = hroute_line(ENTRY)) (out.hroute += *line) += CRLF;
        out.kept.push_back(encode_record(ENTRY));
      } else {
        if (listing) (out.listing += listing_row(ERASED_ACTION, ENTRY)) += CRLF;
        out.erased.push_back(encode_record(ENTRY));
      }
      // Added last: if reading record 5 fails, records 0 to 4 are complete in every output.
      out.records.push_back(WalkedRecord{ENTRY.CALLSIGN, is_kept_record});
    }
  } catch (...) {
    out.failure.keep();
  }
}

}  // namespace quivant
