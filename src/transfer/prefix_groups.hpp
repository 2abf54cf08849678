#pragma once
// The transfer pass's console row with /X: one line per first character of
// the callsign prefixes, "... C: " and its progress marks, closed by the
// count of the kept records in it.

#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

class PrefixGroups {
 public:
  explicit PrefixGroups(TextFile& console) : console_(console) {}

  // One more kept record, of the normalised callsign `callsign`;
  // `new_entry`: its prefix began a new entry of the prefix index. An entry
  // whose first character differs from the current group's closes the
  // group's line and opens the next.
  void count(std::string_view callsign, bool new_entry);
  // The records counted in the current group.
  std::int64_t group_count() const { return group_count_; }

 private:
  TextFile& console_;
  bool started_ = false;
  char group_ = 0;  // the character of the group whose heading was written last
  std::int64_t group_count_ = 0;
};

}  // namespace quivant
