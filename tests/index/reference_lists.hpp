#pragma once
// A deliberately naive model of the bucket lists, used to check the index:
// 41 singly linked lists with FIRST and LAST, each new node placed by the
// four-step insertion (empty list, append after LAST, walk from FIRST, or in
// front), comparing keys with the 28-bit/4-bit order test. It is quadratic
// and written for clarity, not speed.

#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "index/callsign_key.hpp"
#include "index/wp_index.hpp"

namespace quivant::testing {

// X <= Y as unsigned numbers, taken the long way round: the upper 28 bits
// first, the lower 4 bits on a tie, so that no value is ever negative.
inline bool reference_inorder(Key x, Key y) {
  const std::uint32_t ux = static_cast<std::uint32_t>(x);
  const std::uint32_t uy = static_cast<std::uint32_t>(y);
  const std::int64_t hx = ux >> 4, hy = uy >> 4;
  if (hx != hy) return hx < hy;
  return (ux & 0xF) <= (uy & 0xF);
}

inline unsigned reference_bucket(Key key) { return (static_cast<std::uint32_t>(key) >> 16) / 1600; }

// One entry as the tests compare it: key (unsigned), record number, validity.
using Entry = std::tuple<std::uint32_t, std::uint32_t, bool>;

inline Entry entry_of(const WP_LIST& e) { return {static_cast<std::uint32_t>(e.CALLSIGN), e.POSN, e.VALID}; }

inline std::vector<Entry> entries_of(std::span<const WP_LIST> list) {
  std::vector<Entry> out;
  for (const WP_LIST& e : list) out.push_back(entry_of(e));
  return out;
}

class ReferenceLists {
 public:
  void insert(const WP_LIST& entry) {
    const int N = static_cast<int>(nodes_.size());
    nodes_.push_back({entry, -1});
    List& L = TOP_[reference_bucket(entry.CALLSIGN)];
    const Key key = entry.CALLSIGN;
    if (L.FIRST < 0) {
      L.FIRST = L.LAST = N;
    } else if (reference_inorder(nodes_[L.LAST].entry.CALLSIGN, key)) {
      nodes_[L.LAST].NEXT = N;
      L.LAST = N;
    } else if (reference_inorder(nodes_[L.FIRST].entry.CALLSIGN, key)) {
      int THIS = L.FIRST;
      while (nodes_[THIS].NEXT >= 0 && reference_inorder(nodes_[nodes_[THIS].NEXT].entry.CALLSIGN, key))
        THIS = nodes_[THIS].NEXT;
      nodes_[N].NEXT = nodes_[THIS].NEXT;
      nodes_[THIS].NEXT = N;
    } else {
      nodes_[N].NEXT = L.FIRST;
      L.FIRST = N;
    }
  }

  // Bucket b from FIRST along NEXT; also checks that the walk ends at LAST.
  std::vector<Entry> list(unsigned b) const {
    std::vector<Entry> out;
    int last = -1;
    for (int at = TOP_[b].FIRST; at >= 0; at = nodes_[at].NEXT) {
      out.push_back(entry_of(nodes_[at].entry));
      last = at;
    }
    if (last != TOP_[b].LAST) out.push_back({0xDEADBEEF, 0xDEADBEEF, false});  // broken LAST
    return out;
  }

 private:
  struct Node {
    WP_LIST entry;
    int NEXT;
  };
  struct List {
    int FIRST = -1;
    int LAST = -1;
  };
  std::vector<Node> nodes_;
  std::array<List, BUCKETS> TOP_{};
};

}  // namespace quivant::testing
