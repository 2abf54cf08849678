#pragma once
// The command line "QUIVANT [/H] [/L] [/X] filespec", the banner and HELP.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

// What a usable command line asks for beyond the run itself.
enum class GnuOption { none, help, version };

struct CommandLine {
  bool HROUTE = false;
  bool LISTING = false;
  bool INDEXING = false;
  // False: the command line is unusable, and the help is shown instead of a run.
  bool usable = true;
  // --help or -h (the help, as for an unusable line), or --version, where a
  // switch may stand; the first of them decides.
  GnuOption option = GnuOption::none;
  // --record-size=194 or --record-size=202 where a switch may stand (the
  // last one given): the database's record size, not told from its records.
  std::optional<std::size_t> record_size;
  // Some other parameter there began with "--record-size".
  bool bad_record_size = false;
  // --summary=FILE where a switch may stand (the last one given): where the
  // run's summary goes.
  std::optional<std::string> summary;
  // Some other parameter there began with "--summary" (no file name).
  bool bad_summary = false;
  // --dry-run where a switch may stand: a trial run, which writes the text
  // outputs and changes nothing of the database, its erased records, its
  // backups or its journal.
  bool dry_run = false;
  std::size_t PARMNO = 1;  // the parameter holding the file specification
  std::string filespec;    // the file specification as typed
};

// Scans the parameters (0 is the program's path) up to the file
// specification. A switch is "/" and a letter; /H, /L, /X set their flag, any
// other letter is skipped, and H, L or X with more characters makes the line
// unusable. A parameter that begins with "/" and holds another "/" after it
// is an absolute path: the file specification. --help, -h, --version,
// --record-size=..., --summary=... and --dry-run are recognised among the switches; any
// other parameter beginning with "-" is the file specification.
CommandLine read_command_line(const std::vector<std::string>& parameters);

// The line after error 15 for a --summary without a file name.
inline constexpr std::string_view SUMMARY_HINT = "Give --summary=FILE before the file name.";

// The help text and the capacity sentence.
void HELP(TextFile& console, std::int32_t capacity);

}  // namespace quivant
