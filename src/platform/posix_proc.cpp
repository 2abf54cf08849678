/*
 * Reads /proc for the writer and lock scans: whole files as text, the list of process ids, and
 * mountinfo lines split into entries. Files are opened relative to a directory descriptor that
 * stays the caller's. own_mount passes a mountinfo text from whole_text to parse_mountinfo and
 * picks the entry whose id its descriptor's fdinfo names. Failures come back as an empty result,
 * and a malformed mountinfo line is dropped without losing the others.
 */
#include "platform/posix_proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace quivant {

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> whole_text(int dir, const char* name, std::size_t limit) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, which the caller reads to learn why the read failed.
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    if (n == 0) break;
    // The text never outgrows `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a read of 2 fits and a read of 3 ends in EFBIG.
    if (static_cast<std::size_t>(n) > limit - text.size()) {
      ::close(fd);
      errno = EFBIG;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<long> process_ids(int proc) {
  std::vector<long> pids;
  // Opening "." gives a descriptor of its own, which closedir closes along with the stream; `proc`
  // stays open for the caller.
  const int fd = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pids;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return pids;
  }
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(dir)) {
    if (!is_process_entry(e->d_name)) continue;
    const long pid = std::strtol(e->d_name, nullptr, 10);
    // strtol gives LONG_MAX for a number too large, and lowest_with uses that value for "none
    // found", so it must not enter the list.
    if (pid != self && pid > 0 && pid < LONG_MAX) pids.push_back(pid);
  }
  ::closedir(dir);
  // lowest_with stops at the first id above the lowest match, which is right only in ascending
  // order.
  std::sort(pids.begin(), pids.end());
  return pids;
}

namespace {

template <typename Number>
bool whole_number(std::string_view text, Number& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  // "98x" is refused because parsing stops before the end, yet `out` may already hold 98: use it
  // only on true.
  return !text.empty() && error == std::errc() && stop == end;
}

// A mountinfo field with the kernel's octal escapes (\040 for a blank, \011,
// \012, \134) taken back.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digit = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
        // digits after it is kept as it stands.
        out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
  // mount's id, its parent's, the device, the root of the mount within its
  // file system, the mount point, options, optional fields up to "-", then
  // the file system's type.
  std::vector<MountEntry> mounts;
  while (!mountinfo.empty()) {
    const auto end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const auto blank = line.find(' ');
      fields.push_back(line.substr(0, blank));
      line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    }
    // In the example above "-" is field 7 and the type field 8; with no optional fields "-" is
    // field 6, the lowest place accepted.
    const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
        separator + 1 == fields.end())
      continue;
    MountEntry m;
    const std::string_view device = fields[2];
    const auto colon = device.find(':');
    unsigned major_number = 0, minor_number = 0;
    if (!whole_number(fields[0], m.id) || !whole_number(fields[1], m.parent) || colon == std::string_view::npos ||
        !whole_number(device.substr(0, colon), major_number) || !whole_number(device.substr(colon + 1), minor_number))
      continue;
    m.device = static_cast<std::uint64_t>(makedev(major_number, minor_number));
    // Unescaped only after the split, since a blank in the path would otherwise have divided the
    // field.
    m.point = unescaped(fields[4]);
    m.type = unescaped(*(separator + 1));
    mounts.push_back(std::move(m));
  }
  return mounts;
}

}  // namespace quivant
