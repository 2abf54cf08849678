#pragma once
// Backup rotation and replacement of the database by the sorted copy.

#include <string>

#include "platform/platform.hpp"

namespace quivant {

// Erases S + ".WFF", moves every generation up by one from .WFE down to
// .W00, then makes the old database `database` .W00 and gives S + ".$$$" the
// database's name. No step replaces an existing generation; a generation
// that cannot move is skipped (a gap below takes it, or it stays where it
// is). Where the file system allows, .W00 is first made a second name of the
// database and the new file then renamed onto the database's name in one
// step, so the name is never missing. Where it has no hard links at all, the
// old database is copied to copy_name(S), made durable, renamed to .W00,
// and then the new file renamed onto the database's name; any other failure
// of the second name is a failure to replace.
//
// True when the database was replaced. False when the old database could not
// take the name .W00 or the new one could not take the database's name; the
// database then keeps its name and its contents (a second rename that fails
// is undone, a second name made for it is removed) and S + ".$$$" stays.
// The directory is synced at the end: where that fails, `unsynced` gets the
// system's reason (the renames are made, but not yet certainly durable).
// `held` is the run's lock on the database, which the platform may have to
// give up for the last rename (Platform::replace).
[[nodiscard]] bool rotate_and_replace(Platform& platform, const std::string& database, const std::string& S,
                                      std::string& unsynced, FileLock* held = nullptr);

// The name of the copy of the old database on a file system without hard
// links, until it becomes .W00: a work file of the run.
inline std::string copy_name(const std::string& S) { return S + ".W$$"; }

}  // namespace quivant
