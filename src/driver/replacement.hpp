#pragma once
// Backup rotation and replacement of the database by the sorted copy.

namespace quivant {

struct RunState;

// Erases base + ".WFF", moves every generation up by one from .WFE down to
// .W00, then makes the old database .W00 and gives base + ".$$$" the
// database's name. No step replaces an existing generation; failed steps are
// skipped silently. Where the file system allows, .W00 is first made a second
// name of the database and the new file then renamed onto the database's name
// in one step, so the name is never missing; otherwise the two plain renames.
void rotate_and_replace(RunState& state);

}  // namespace quivant
