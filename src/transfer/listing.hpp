#pragma once
// The listing file (/L): a dated heading, one row per record in the order of
// the transfer pass, an empty line and "Finished.".

#include <string>
#include <string_view>

#include "support/wp_record.hpp"

namespace quivant {

inline constexpr std::string_view KEPT_ACTION = "        ";
inline constexpr std::string_view ERASED_ACTION = "DEL     ";

// The four heading lines, each with its line end.
std::string listing_heading(std::string_view today);
// One row without its line end: action, callsign (8), CHANGED in hex (2),
// 2 blanks, SEEN (6, right-aligned), 2 blanks, name (14), A_ZIP (10), A_HOME.
std::string listing_row(std::string_view action, const WP_REC& entry);
// What the driver writes after the pass: a line end, "Finished.", a line end.
std::string listing_closing();

}  // namespace quivant
