/*
 * Throws each fatal stop as a Stop value; the two I/O helpers go through stop_with_file with
 * number and exit code alike, and the indent keeps its default of 13.
 */
#include "support/stop.hpp"

#include <utility>

namespace quivant {

void stop(int number, std::string message, int exit_code) {
  throw Stop{number, std::move(message), std::nullopt, exit_code};
}

void stop_with_file(int number, std::string message, std::string file, int exit_code) {
  throw Stop{number, std::move(message), std::move(file), exit_code};
}

void stop_read_error(const std::string& file) {
  stop_with_file(100, "Disk read error.", file, 100);
}

void stop_write_error(const std::string& file) {
  stop_with_file(101, "Disk write error.", file, 101);
}

}  // namespace quivant
