#pragma once
// A fatal stop of the run: one of the program's numbered errors.
//
// Raised where the fault is seen and handled in exactly one place, run(),
// which prints the message (and the file name line, if any) and returns the
// exit code. Nothing is cleaned up on the way out: files stay as they are.

#include <optional>
#include <string>

namespace quivant {

struct Stop {
  int number = 0;            // the number printed after "*** ERROR "
  std::string message;       // the text after ": "
  std::optional<std::string> detail;  // second line (file name), printed after `indent` blanks
  int exit_code = 0;
  int indent = 13;
};

[[noreturn]] void stop(int number, std::string message, int exit_code);
[[noreturn]] void stop_with_file(int number, std::string message, std::string file,
                                 int exit_code);

// The I/O failures of the passes: a record or line that could not be read or
// written stops the run instead of being lost quietly.
[[noreturn]] void stop_read_error(const std::string& file);
[[noreturn]] void stop_write_error(const std::string& file);

}  // namespace quivant
