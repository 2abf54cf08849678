#pragma once
// Whether a directory folds the case of names, from the directory itself: a
// FUSE FAT or exFAT mount reaches a file by any spelling of its name, lists
// it under the one spelling it stores, and gives each spelling an inode of
// its own, so that only the directory's entries tell that two spellings are
// one file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivant {

// `component` with the case of its ASCII letters swapped: wp.Sys gives WP.sYS.
std::string other_case(std::string_view component);

// Of a directory's entries, the one that stores `component` where the
// directory folds case: `component` and its other case both reach a file
// (`both_reach`), and the entries spell it, case-blind, exactly once.
// Nothing otherwise: a component without letters, one that only one case
// reaches, both spellings listed as entries of their own (ext4, tmpfs), or
// a name that reaches a file the directory does not list under it.
std::optional<std::string> folded_entry(std::string_view component, bool both_reach,
                                        const std::vector<std::string>& entries);

// `name` with its last component replaced by the entry that stores it in its
// directory, where that directory folds case; nothing where it does not, or
// where `name` reaches no file. Looks `name` up in both cases (never
// following a final symbolic link) and reads the directory's entries
// (opendir, readdir).
std::optional<std::string> stored_spelling_in_directory(const std::string& name);

}  // namespace quivant
