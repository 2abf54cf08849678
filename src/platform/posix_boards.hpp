#pragma once
// Running FBB boards on Linux. A board (xfbbd) opens its White Pages file
// for each access and keeps no descriptor on it, so no writer check can see
// it; and it keeps an index of record numbers that a sort would make wrong.
// So a board that works on the database stops the run, found by what it is
// and where it works, not by what it has open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

// Where the system keeps what this looks at: tests give trees of their own.
struct BoardPlaces {
  std::string proc = "/proc";
  std::string default_config = "/etc/ax25/fbb/fbb.conf";  // without FBBCONF
  std::string default_data = "/var/ax25/fbb";             // without a "data" line
};

// The "data" paths that an FBB configuration names, in its order (the keys
// compare case-blind; blanks around the key and the value do not count; a
// line beginning with "#" is a comment).
std::vector<std::string> fbb_data_paths(std::string_view config);

// "process PID (xfbbd)" for the board of lowest process id that works on
// `database`, if there is one. A board is a process whose name, or whose
// program's file name (an upgraded binary's " (deleted)" left out), is
// xfbbd. It works on the database when that is the file
// <data directory>/wp/wp.sys, where the data directory is its working
// directory or the data path of its configuration: the file FBBCONF names
// in its environment (relative to its working directory), else
// `default_config`; a FBBCONF that names a directory, a configuration that
// does not exist or one without a data path means `default_data`. A board whose working
// directory, environment or configuration cannot be read is taken to work
// on the database: only then is it certain that none does. Its paths are
// followed in its own view of the file system (/proc/PID/root and cwd), as
// a board in another mount namespace sees them.
std::optional<std::string> running_board(FileId database, const BoardPlaces& places = {});

}  // namespace quivant
