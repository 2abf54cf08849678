#pragma once
// Picking parts out of what a run wrote to the console.

#include <string>

namespace quivant::testing {

// What the transfer pass and the driver's closing wrote to the console:
// everything between the pass's heading line and "Renaming files.".
inline std::string transfer_console(const std::string& out) {
  const std::string heading = "Sorting database - transferring records:\r\n";
  const auto from = out.find(heading);
  const auto to = out.find("Renaming files.\r\n");
  if (from == std::string::npos || to == std::string::npos || to < from) return std::string("<missing>\n") + out;
  return out.substr(from + heading.size(), to - from - heading.size());
}

}  // namespace quivant::testing
