#pragma once
// The first part of the transfer pass, on any thread: a slice of the walk
// read, normalised and formatted for every output, in walk order.

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/deferred_stop.hpp"
#include "support/wp_record.hpp"

namespace quivant {

// What the in-order part needs of one record.
struct WalkedRecord {
  WpString<6> callsign;  // normalised
  bool kept = false;
};

// An erased record, as the summary of the run tells it.
struct ErasedNote {
  std::size_t at = 0;      // its place in the slice
  WpString<6> callsign;    // as the database stores it, before the normalisation
  Erasure why = Erasure::none;
};

// What a slice makes for the outputs.
struct PreparedSlice {
  std::vector<WalkedRecord> records;
  std::vector<WpBytes> kept, erased;  // the stored records, for each file
  std::vector<ErasedNote> erased_notes;  // one for each of `erased`, in walk order
  std::int64_t normalised = 0;        // records the normalisation changed
  std::string listing;                // its rows, each with its line end (with a listing)
  std::string hroute;                 // its lines, each with its line end (with an HROUTE file)
  DeferredStop failure;               // the stop that ended the slice after `records`
};

// Reads the records of `slice` from `database` by number, normalises them,
// and formats their listing rows and HROUTE lines where asked for, into
// `out` (emptied first). A failed read (errors 100, 11) or `interrupted`
// (error 13) ends the slice early, kept in out.failure.
void prepare_slice(std::span<const WP_LIST> slice, RecordFile& database, bool listing, bool hroute,
                   const std::atomic<bool>& interrupted, PreparedSlice& out);

// Kept: in buckets 0..39 and VALID.
bool is_kept(unsigned bucket, bool valid);

}  // namespace quivant
