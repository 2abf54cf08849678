#include "index/wp_index.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace quivant {
namespace {

// List order: key order (INORDER), then file order (record numbers are
// unique, so an unstable sort gives the same order as a stable one, without
// its buffer).
bool list_order(const WP_LIST& a, const WP_LIST& b) {
  return a.CALLSIGN != b.CALLSIGN ? !INORDER(b.CALLSIGN, a.CALLSIGN) : a.POSN < b.POSN;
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

// The entries into classes by the upper 16 bits of their key (classes in
// key order), then each class sorted by itself. The classes are reached in
// two rounds of the partition above: first into the 41 buckets, few enough
// that the places the swaps go to stay in the cache, then each bucket into
// its KEY_CLASSES_PER_DIGIT classes, the buckets spread over the pool. The sorting is spread
// over the pool too, in runs of classes of about equal numbers of entries,
// so that a crowded prefix does not leave one thread sorting alone.
void sort_in_classes(std::vector<WP_LIST>& entries, WorkerPool& pool) {
  constexpr std::size_t kClasses = 0x10000;
  constexpr std::size_t kClassesPerBucket = KEY_CLASSES_PER_DIGIT;
  const auto class_of = [](const WP_LIST& e) { return static_cast<std::size_t>(e.CALLSIGN >> 16); };
  const std::span<WP_LIST> all(entries);
  const std::vector<std::size_t> bucket_begin =
      partition(all, BUCKETS, [](const WP_LIST& e) { return static_cast<std::size_t>(leading_digit(e.CALLSIGN)); });
  std::vector<std::size_t> begin(kClasses + 1, entries.size());
  pool.parallel_for(BUCKETS, [&](std::size_t b) {
    const std::span<WP_LIST> bucket = all.subspan(bucket_begin[b], bucket_begin[b + 1] - bucket_begin[b]);
    const std::size_t first = b * kClassesPerBucket;
    const std::size_t classes = std::min(kClassesPerBucket, kClasses - first);
    const std::vector<std::size_t> in_bucket =
        partition(bucket, classes, [&](const WP_LIST& e) { return class_of(e) - first; });
    for (std::size_t c = 0; c < classes; ++c) begin[first + c] = bucket_begin[b] + in_bucket[c];
  });
  // Runs of whole classes, each of at least `target` entries but the last.
  const std::size_t target = std::max<std::size_t>(entries.size() / (4 * std::size_t{pool.size()}), 1);
  std::vector<std::size_t> run_ends;
  for (std::size_t c = 0; c < kClasses; ++c)
    if (begin[c + 1] - (run_ends.empty() ? 0 : begin[run_ends.back()]) >= target || c + 1 == kClasses)
      run_ends.push_back(c + 1);
  pool.parallel_for(run_ends.size(), [&](std::size_t r) {
    for (std::size_t c = r == 0 ? 0 : run_ends[r - 1]; c < run_ends[r]; ++c)
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin[c]),
                entries.begin() + static_cast<std::ptrdiff_t>(begin[c + 1]), list_order);
  });
}

}  // namespace

void WpIndex::finish() {
  WorkerPool sequential(1);
  finish(sequential);
}

void WpIndex::finish(WorkerPool& pool) {
  // A database sorted by an earlier run costs one look. A small one is
  // sorted in one piece: the classes of the large sort would cost more to
  // set up than the sort itself, and the order is the same.
  constexpr std::size_t kSortedInOnePiece = 16384;
  if (!std::is_sorted(entries_.begin(), entries_.end(), list_order)) {
    if (entries_.size() <= kSortedInOnePiece) {
      std::sort(entries_.begin(), entries_.end(), list_order);
    } else {
      sort_in_classes(entries_, pool);
    }
  }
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
