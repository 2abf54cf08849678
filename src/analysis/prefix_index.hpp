#pragma once
// The prefix index (/X): counts of consecutive runs of equal callsign
// prefixes in the sorted order, written as summary pages of 250 entries.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "support/wp_record.hpp"

namespace quivant {

struct INDENTRY {
  WpString<6> PREFIX;
  std::int32_t COUNT = 0;
};
using INDICES = std::array<INDENTRY, 256>;

inline constexpr std::uint8_t START_MARKER = 255;
inline constexpr std::uint8_t PAGE_ENTRIES = 250;  // 5 columns of 50 rows

// The prefix of a callsign: the part before the first "-", less the
// upper-case letters at its end. QA1XYZ gives QA1, QA1B-5 gives QA1.
std::string_view prefix_of(std::string_view callsign);

// Writes one summary page holding entries 0..last of `table`, dated `today`.
// A failed write stops the run with error 101.
void WRITEINDEX(TextFile& idx, const INDICES& table, std::uint8_t last, std::string_view today);

// The counting of the transfer pass with /X. Built ready to count: no entry
// yet (LOCN at START_MARKER, whose PREFIX is "-").
class PrefixCounter {
 public:
  PrefixCounter(TextFile& idx, std::string today);

  // Whether the normalised callsign of the next kept record begins a new
  // entry (its prefix is not the current entry's).
  bool begins_entry(std::string_view callsign) const { return prefix_of(callsign) != INDEX[LOCN].PREFIX.view(); }
  // Counts it: a run of its prefix goes on, or a new entry begins, writing
  // a full page first. A failed page write stops the run with error 101.
  void count(std::string_view callsign);
  // The last page, entries 0..LOCN; nothing when no record was counted.
  void write_last_page();

 private:
  TextFile& idx_;
  std::string today_;
  INDICES INDEX{};
  std::uint8_t LOCN = START_MARKER;
};

}  // namespace quivant
