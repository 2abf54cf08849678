/*
 * Counts runs of equal prefixes in one table and writes it out as text pages. count() raises the
 * current entry or moves LOCN on, printing a full table before entry 0 is reused. Entries after
 * the last full page reach the file only through write_last_page().
 */
#include "analysis/prefix_index.hpp"

#include <algorithm>

#include "support/text_routines.hpp"
#include "support/text_output.hpp"

namespace quivant {

std::string_view prefix_of(std::string_view callsign) {
  std::string_view p = callsign.substr(0, 6);
  if (const auto dash = p.find('-'); dash != std::string_view::npos) p = p.substr(0, dash);
  while (!p.empty() && p.back() >= 'A' && p.back() <= 'Z') p.remove_suffix(1);
  return p;
}

void WRITEINDEX(TextFile& idx, const INDICES& table, std::uint8_t last, std::string_view today) {
  const auto first = table[0].PREFIX.view();
  const auto final = table[last].PREFIX.view();
  std::string page = "White Pages Prefix summary: ";
  page += today;
  // Two prefixes of at most 6 characters leave at least 25 spaces, so the unsigned subtraction
  // cannot wrap.
  page.append(37 - first.size() - final.size(), ' ');
  page += first;
  page += '-';
  page += final;
  page += CRLF;
  page.append(39, '~');
  page += CRLF;
  const auto five = [&](std::string_view title) {
    for (int c = 0; c < 5; ++c) {
      if (c > 0) page += "  ";
      page += title;
    }
    page += CRLF;
  };
  five("Occurs  Prefix");
  five("~~~~~~~ ~~~~~~");
  for (unsigned r = 0; r < 50; ++r) {
    // Entries run down the columns: with last = 60, row 10 shows entries 10 and 60, row 11 only
    // entry 11.
    for (unsigned c = 0; c < 5 && c * 50 + r <= last; ++c) {
      const INDENTRY& e = table[c * 50 + r];
      if (c > 0) page += "  ";
      page += right_aligned(e.COUNT, 7);
      page += ' ';
      page += e.PREFIX.view();
      page.append(std::max<std::size_t>(1, 6 - e.PREFIX.size()), ' ');
    }
    page += CRLF;
  }
  page += "~~~~~~~ ~~~~~~";
  for (int c = 1; c < 5; ++c) page += "  ~~~~~~~ ~~~~~~";
  page += CRLF;
  page += '\f';
  put(idx, page);
}

PrefixCounter::PrefixCounter(TextFile& idx, std::string today) : idx_(idx), today_(std::move(today)) {
  // prefix_of cuts at a dash, so no prefix equals this one and the first callsign begins an entry,
  // even with an empty prefix.
  INDEX[START_MARKER].PREFIX.assign("-");
}

void PrefixCounter::count(std::string_view callsign) {
  const std::string_view prefix = prefix_of(callsign);
  INDENTRY& current = INDEX[LOCN];
  if (prefix == current.PREFIX.view()) {
    ++current.COUNT;
    return;
  }
  LOCN = LOCN == START_MARKER ? 0 : static_cast<std::uint8_t>(LOCN + 1);
  if (LOCN == PAGE_ENTRIES) {
    WRITEINDEX(idx_, INDEX, PAGE_ENTRIES - 1, today_);
    LOCN = 0;
  }
  INDEX[LOCN].PREFIX.assign(prefix);
  INDEX[LOCN].COUNT = 1;
}

void PrefixCounter::write_last_page() {
  // Entries past LOCN may be left from the page before; LOCN as the last entry keeps them out.
  if (LOCN != START_MARKER) WRITEINDEX(idx_, INDEX, LOCN, today_);
}

}  // namespace quivant
