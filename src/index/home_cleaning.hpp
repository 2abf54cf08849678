#pragma once
// Cleaning of one home BBS field (A_HOME or T_HOME): the part after the
// first "@", trimmed of separators (",", ".", ":") at both ends, commas made
// dots, "_" made "-", upper-cased; then judged well formed.

#include "support/wp_record.hpp"

namespace quivant {

struct HomeVerdict {
  bool well_formed = false;
};

// Cleans `field` in place and judges it. Well formed: at least six
// characters after trimming, address characters only ("#", "-", ".", digits,
// letters), at least two dots, no dot directly followed by a stored ".".
HomeVerdict clean_home(WpString<40>& field);

}  // namespace quivant
