#pragma once
// The HROUTE file (/H): "V " and the whole A_HOME of every kept station that
// is its own home BBS.

#include <optional>
#include <string>

#include "support/wp_record.hpp"

namespace quivant {

// The HROUTE line (without its line end) for a kept, normalised record, or
// nothing: A_HOME must begin with exactly the callsign followed by ".".
std::optional<std::string> hroute_line(const WP_REC& entry);

}  // namespace quivant
