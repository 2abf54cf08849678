#include "index/wp_index.hpp"

#include <algorithm>

namespace quivant {
namespace {

// List order: unsigned key, then file order (record numbers are unique, so
// an unstable sort gives the same order as a stable one, without its buffer).
bool list_order(const WP_LIST& a, const WP_LIST& b) {
  return a.CALLSIGN != b.CALLSIGN ? a.CALLSIGN < b.CALLSIGN : a.POSN < b.POSN;
}

}  // namespace

void WpIndex::reserve(std::int64_t records) {
  entries_.reserve(static_cast<std::size_t>(records < 0 ? 0 : records));
}

void WpIndex::finish() {
  if (!std::is_sorted(entries_.begin(), entries_.end(), list_order))
    std::sort(entries_.begin(), entries_.end(), list_order);
  std::size_t at = 0;
  for (unsigned b = 0; b < BUCKETS; ++b) {
    bounds_[b] = at;
    while (at < entries_.size() && leading_digit(entries_[at].CALLSIGN) == b) ++at;
  }
  bounds_[BUCKETS] = at;
}

std::span<WP_LIST> WpIndex::bucket(unsigned b) {
  return std::span<WP_LIST>(entries_).subspan(bounds_[b], bounds_[b + 1] - bounds_[b]);
}

std::span<const WP_LIST> WpIndex::bucket(unsigned b) const {
  return std::span<const WP_LIST>(entries_).subspan(bounds_[b], bounds_[b + 1] - bounds_[b]);
}

const WP_LIST* WpIndex::find_first(Key key) const {
  const auto list = bucket(leading_digit(key));
  const auto it =
      std::lower_bound(list.begin(), list.end(), key, [](const WP_LIST& e, Key k) { return e.CALLSIGN < k; });
  return (it != list.end() && it->CALLSIGN == key) ? &*it : nullptr;
}

bool any_erased(const WpIndex& index) {
  if (!index.bucket(REJECTED_BUCKET).empty()) return true;
  for (unsigned b = 0; b < REJECTED_BUCKET; ++b)
    for (const WP_LIST& entry : index.bucket(b))
      if (!entry.VALID) return true;
  return false;
}

void WpIndex::release() {
  std::vector<WP_LIST>().swap(entries_);
  bounds_.fill(0);
}

}  // namespace quivant
