#pragma once
// What the /proc scans share.

namespace quivant {

// Whether a /proc entry's name is a process id: digits only.
inline bool is_process_entry(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

}  // namespace quivant
