#pragma once
// What the /proc scans share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivant {

// Whether a /proc entry's name is a process id: digits only.
inline bool is_process_entry(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// A descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole text of the file `name` under the directory `dir` (AT_FDCWD for
// a path of its own); nothing when it cannot be read, with errno saying why
// (EFBIG where it is longer than `limit` bytes).
std::optional<std::string> whole_text(int dir, const char* name, std::size_t limit = SIZE_MAX);

// The process ids of the /proc directory `proc` (a descriptor of it), lowest
// first, this process's own left out.
std::vector<long> process_ids(int proc);

// One line of a mountinfo text.
struct MountEntry {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::uint64_t device = 0;  // as st_dev gives it for the files on the mount
  std::string point;         // where it is mounted, in the process's view, unescaped
  std::string type;          // its file system type ("ext4", "fuse.bindfs")
};

// The well-formed lines of a mountinfo text, in its order (a mount on top of
// another at the same point comes after it).
std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo);

}  // namespace quivant
