#pragma once
// The in-memory index TOP: one WP_LIST entry per record, in 41 bucket lists.
//
// The entries live in one array. While the build pass runs they are appended
// in file order; finish() then orders the array by (unsigned key, record
// number). Since the bucket number is the key's leading digit, which grows
// with the key, and REJECTED sorts last, bucket b is one contiguous run of
// that array, in key order, equal keys in file order, bucket 40 in file
// order: exactly the lists that inserting each entry behind its equals gives,
// at O(n log n) instead of a walk per insertion.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "index/callsign_key.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// Why the transfer pass erases a record, as the pass that decided it notes
// in the record's entry: the build pass for the rejected ones (bucket 40),
// the home BBS check for those it could not repair.
enum class Erasure : std::uint8_t {
  none,                // not erased, or not decided yet
  no_callsign,         // the callsign is empty
  bad_callsign,        // it begins with a character that is no key character
  no_home,             // both home fields are empty after cleaning
  home_is_itself,      // neither home field is well formed, and the home BBS named is the station itself
  home_has_no_record,  // ... and the home BBS named has no record
  home_not_valid,      // ... and the home BBS's record was not VALID when the check came to it
};

struct WP_LIST {
  Key CALLSIGN = 0;       // callsign key, or REJECTED
  std::uint32_t POSN = 0; // record number in the database
  bool VALID = false;     // a home field is well formed (or was repaired)
  Erasure why_erased = Erasure::none;  // in the bytes the entry's alignment leaves over
};
static_assert(sizeof(WP_LIST) <= 12, "an index entry must stay at 12 bytes, within the 16 reckoned per record");

class WpIndex {
 public:
  // `records` entries at once, in file order, to be filled in place (from
  // several threads, each its own entries) before finish().
  std::span<WP_LIST> allocate(std::int64_t records) {
    entries_.resize(static_cast<std::size_t>(records < 0 ? 0 : records));
    return entries_;
  }
  // Puts the entries into list order and marks the bucket bounds, sorting
  // on `pool` (or on this thread).
  void finish(WorkerPool& pool);
  void finish();
  // Bucket b (0..40) in list order.
  std::span<WP_LIST> bucket(unsigned b);
  std::span<const WP_LIST> bucket(unsigned b) const;
  std::span<WP_LIST> entries() { return entries_; }
  std::span<const WP_LIST> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // The first entry of key `key` in list order, or nullptr.
  const WP_LIST* find_first(Key key) const;
  WP_LIST* find_first(Key key) {
    return const_cast<WP_LIST*>(static_cast<const WpIndex&>(*this).find_first(key));
  }
  // Gives the entries' memory back.
  void release();

 private:
  std::vector<WP_LIST> entries_;
  std::array<std::size_t, BUCKETS + 1> bounds_{};
};

// True when the transfer pass will erase some record: one lies in the
// rejected bucket, or an entry of the other buckets is not VALID.
bool any_erased(const WpIndex& index);

}  // namespace quivant
