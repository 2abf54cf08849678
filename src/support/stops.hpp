#pragma once
// The fatal stops of the run: the program's numbered errors.
//
// Each stop is raised as a Stop value where the fault is seen and handled in
// exactly one place, run(), which prints "*** ERROR n: message", then each of
// the stop's further lines after the stop's indentation, and returns the exit
// code. Every number, message, exit code and indentation is in the one table
// in stops.cpp.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace quivant {

enum class Error {
  database_not_found,    // 1
  cant_create_target,    // 2
  cant_create_index,     // 3
  cant_create_listing,   // 4
  cant_create_hroute,    // 5
  cant_create_erased,    // 6
  not_enough_memory,     // 7
  name_clash,            // 8
  database_in_use,       // 9
  database_open_elsewhere,  // 10
  database_changed,      // 11
  cant_replace,          // 12
  interrupted,           // 13
  record_size_unknown,   // 14
  cant_create_summary,   // 15
  read_error,            // 100
  write_error,           // 101
  internal,              // 102
  overlay_init,          // 200, exit code 99
  overlay_io,            // 201
  dos_version,           // 255
};

struct StopSpec {
  Error error;
  int number;                // printed after "*** ERROR "
  std::string_view message;  // the text after ": "
  int exit_code;
  int indent;                // blanks before each further line
};

// The table entry of `error`.
const StopSpec& spec_of(Error error);

struct Stop {
  Error error;
  std::vector<std::string> lines;  // printed after the message, indented
  std::string message_tail = {};   // appended to the message (internal errors)

  const StopSpec& spec() const { return spec_of(error); }
};

[[noreturn]] void stop(Error error, std::vector<std::string> lines = {});

// The stop for a file that the system refused: the file's name, then the
// system's reason on a line of its own where it gave one.
[[noreturn]] void stop_naming(Error error, const std::string& file, const std::string& reason);

// The stop of a run that the operator interrupted, at the next record.
inline void stop_if_interrupted(const std::atomic<bool>& interrupted) {
  if (interrupted.load(std::memory_order_relaxed)) stop(Error::interrupted);
}

// The I/O failures of the passes: a record or line that could not be read or
// written stops the run instead of being lost quietly. `reason` is the
// system's text, if the failure had one.
[[noreturn]] void stop_read_error(const std::string& file, const std::string& reason = {});
[[noreturn]] void stop_write_error(const std::string& file, const std::string& reason = {});

}  // namespace quivant
