#pragma once
// The command line "QUIVANT [/H] [/L] [/X] filespec", the banner and HELP.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

struct CommandLine {
  bool HROUTE = false;
  bool LISTING = false;
  bool INDEXING = false;
  bool VALID_1 = false;  // true: the command line is unusable, show the help
  std::size_t PARMNO = 1;
  std::string S;          // the file specification as typed
};

// Scans the parameters (0 is the program's path) up to the file
// specification. A switch is "/" and a letter; /H, /L, /X set their flag, any
// other letter is skipped, and H, L or X with more characters makes the line
// unusable. A parameter that begins with "/" and holds another "/" after it
// is an absolute path: the file specification.
CommandLine read_command_line(const std::vector<std::string>& parameters);

// The help text and the capacity sentence.
void HELP(TextFile& console, std::int32_t capacity);

}  // namespace quivant
