#pragma once
// Backup rotation and replacement of the database by the sorted copy.

#include <string>

#include "platform/platform.hpp"

namespace quivant {

// Erases S + ".WFF", moves every generation up by one from .WFE down to
// .W00, then makes the old database `database` .W00 and gives S + ".$$$" the
// database's name. No step replaces an existing generation; failed steps are
// skipped silently. Where the file system allows, .W00 is first made a second
// name of the database and the new file then renamed onto the database's name
// in one step, so the name is never missing; otherwise the two plain renames.
void rotate_and_replace(Platform& platform, const std::string& database, const std::string& S);

}  // namespace quivant
