#include "index/wp_index.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace quivant {
namespace {

// List order: unsigned key, then file order (record numbers are unique, so
// an unstable sort gives the same order as a stable one, without its buffer).
bool list_order(const WP_LIST& a, const WP_LIST& b) {
  return a.CALLSIGN != b.CALLSIGN ? a.CALLSIGN < b.CALLSIGN : a.POSN < b.POSN;
}

// Moves each entry of `entries` into the run of its class (0 .. classes - 1,
// the runs in class order), in place: one counting pass and one round of
// swaps. Gives where each run begins, and the end.
template <class ClassOf>
std::vector<std::size_t> partition(std::span<WP_LIST> entries, std::size_t classes, ClassOf class_of) {
  std::vector<std::size_t> begin(classes + 1, 0);
  for (const WP_LIST& e : entries) ++begin[class_of(e) + 1];
  for (std::size_t c = 0; c < classes; ++c) begin[c + 1] += begin[c];
  std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
  for (std::size_t c = 0; c < classes; ++c) {
    while (next[c] < begin[c + 1]) {
      const std::size_t to = class_of(entries[next[c]]);
      if (to == c) {
        ++next[c];
      } else {
        std::swap(entries[next[c]], entries[next[to]++]);
      }
    }
  }
  return begin;
}

// The entries into groups by the first two characters of their key (the
// key's upper 16 bits div 40: 1639 groups, in key order), then each group
// sorted by itself. The groups are reached in two rounds of the partition
// above: first into 40 runs of 41 groups each, few enough that the places
// the swaps go to stay in the cache, then each run into its groups, the
// runs spread over the pool, as the sorting of the groups is.
void sort_in_groups(std::vector<WP_LIST>& entries, WorkerPool& pool) {
  constexpr std::size_t kGroups = (0xFFFFu / 40) + 1;
  constexpr std::size_t kGroupsPerRun = 41;
  constexpr std::size_t kRuns = (kGroups + kGroupsPerRun - 1) / kGroupsPerRun;
  const auto group_of = [](const WP_LIST& e) { return static_cast<std::size_t>((e.CALLSIGN >> 16) / 40); };
  const std::span<WP_LIST> all(entries);
  const std::vector<std::size_t> run_begin =
      partition(all, kRuns, [&](const WP_LIST& e) { return group_of(e) / kGroupsPerRun; });
  std::vector<std::size_t> begin(kGroups + 1, entries.size());
  pool.parallel_for(kRuns, [&](std::size_t r) {
    const std::span<WP_LIST> run = all.subspan(run_begin[r], run_begin[r + 1] - run_begin[r]);
    const std::size_t first = r * kGroupsPerRun;
    const std::size_t groups = std::min(kGroupsPerRun, kGroups - first);
    const std::vector<std::size_t> in_run =
        partition(run, groups, [&](const WP_LIST& e) { return group_of(e) - first; });
    for (std::size_t g = 0; g < groups; ++g) begin[first + g] = run_begin[r] + in_run[g];
  });
  pool.parallel_for(kGroups, [&](std::size_t g) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin[g]),
              entries.begin() + static_cast<std::ptrdiff_t>(begin[g + 1]), list_order);
  });
}

}  // namespace

void WpIndex::reserve(std::int64_t records) {
  entries_.reserve(static_cast<std::size_t>(records < 0 ? 0 : records));
}

void WpIndex::finish() {
  WorkerPool sequential(1);
  finish(sequential);
}

void WpIndex::finish(WorkerPool& pool) {
  // A database sorted by an earlier run costs one look.
  if (!std::is_sorted(entries_.begin(), entries_.end(), list_order)) sort_in_groups(entries_, pool);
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
