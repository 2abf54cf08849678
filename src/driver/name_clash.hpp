#pragma once
// The names of the run's files that must not be the database: a work file
// that is the database itself would be emptied by its own creation or
// erased by the rotation. Two names are one file when the system says so
// (same device and inode), and also when they lie in one directory under
// one name, compared without regard to case where that directory folds
// case: some such mounts (FUSE exFAT and FAT) give every spelling of a name,
// and of a directory, an identity of its own.

#include <string>
#include <string_view>

#include "driver/command_line.hpp"
#include "platform/platform.hpp"

namespace quivant {

// The HROUTE file: in the current directory, whatever the database's.
inline constexpr std::string_view HROUTE_FILE = "HROUTE.FBB";

// Whether names that differ only in case name one file beside `database`:
// on this platform, or in a directory of it that folds case.
bool folds_case(Platform& platform, const std::string& database);

// Whether `a` and `b` are the same text, case-blind (ASCII letters) when
// `fold_case`.
bool same_name(bool fold_case, std::string_view a, std::string_view b);

// Stops with error 8, naming the work file, when any file the run may make
// or rotate (S + ".$$$", ".IDX" with /X, ".LST" with /L, HROUTE.FBB with /H,
// ".DEL", the copy and journal names, ".W00" to ".WFF") is `database`.
void refuse_clashing_names(Platform& platform, const CommandLine& cl, const std::string& database,
                           const std::string& S);

}  // namespace quivant
