#pragma once
// The standard form of a record: callsign in capitals; name and QTHs
// capitalised by letter runs (name: blank, "," and "_" become "-"; QTH: "-"
// and "_" become a blank); zip codes with "-" as their only separator, in
// capitals. Characters are replaced one for one: no field changes its length,
// and CHANGED is left as it was.

#include "support/wp_record.hpp"

namespace quivant {

// True when it changed a character of the record.
bool normalise(WP_REC& entry);

}  // namespace quivant
