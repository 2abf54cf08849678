/*
 * Compares the callsign with A_HOME up to its first dot; a home without a dot gives no line.
 */
#include "analysis/hroute.hpp"

#include "support/text_routines.hpp"

namespace quivant {

std::optional<std::string> hroute_line(const WP_REC& entry) {
  const std::string_view home = entry.A_HOME.view();
  const auto dot = home.find('.');
  if (dot == std::string_view::npos || home.substr(0, dot) != entry.CALLSIGN.view()) return std::nullopt;
  return cat({"V ", home});
}

}  // namespace quivant
