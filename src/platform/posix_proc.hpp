#pragma once
// What the /proc scans share.

#include <optional>
#include <string>

namespace quivant {

// Whether a /proc entry's name is a process id: digits only.
inline bool is_process_entry(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The whole text of the file `name` under the directory `dir` (AT_FDCWD for
// a path of its own); nothing when it cannot be read, with errno saying why.
std::optional<std::string> whole_text(int dir, const char* name);

}  // namespace quivant
