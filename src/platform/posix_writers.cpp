#include "platform/posix_writers.hpp"
#include "platform/posix_proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace quivant {
namespace {

constexpr std::string_view kBlanks = " \t";

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The rest of `text` after its first line; `line` gets that line.
std::string_view next_line(std::string_view text, std::string_view& line) {
  const auto end = text.find('\n');
  line = text.substr(0, end);
  return end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
}

// `text`, all of it, as a number in `base`.
template <typename Number>
bool number(std::string_view text, int base, Number& out) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end || text.empty()) return false;
  out = value;
  return true;
}


// Up to `size` bytes of the file `name` under the directory `dir`, in one
// read: what the kernel produces of a /proc file up to that size. -1 if it
// cannot be opened or read.
ssize_t read_start(int dir, const char* name, char* buffer, std::size_t size) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

// Whether the kernel's inode number of a descriptor is the file's. A 32-bit
// kernel keeps only the low half of a 64-bit inode number.
bool same_inode(std::uint64_t kernel, std::uint64_t file) {
  return kernel == file || (sizeof(long) == 4 && kernel == (file & 0xFFFFFFFFu));
}

// Whether the descriptor `fd` of process `pid` is `file` by a stat of it.
bool stat_says(int proc, long pid, const char* fd, FileId file) {
  const std::string path = std::to_string(pid) + "/fd/" + fd;
  struct stat st;
  return ::fstatat(proc, path.c_str(), &st, 0) == 0 && static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode;
}

// Whether process `pid` of the /proc directory `proc` has `file` open for
// writing. Its descriptors are known by their fdinfo; the device of the
// mount one was opened through comes from the process's own mountinfo,
// read only for a descriptor of the file's inode number. A descriptor on
// `alias`, the file's file system where its device is not the file's
// st_dev, is the file if a stat says so.
// Where the file's directory folds case (`folded`, the file's path), each
// spelling of its name is an inode of its own: a descriptor on the file by
// another spelling is known by its path, which the kernel keeps.
bool folded_path_of(int proc, long pid, const char* fd, const std::string& folded) {
  const std::string link = std::to_string(pid) + "/fd/" + fd;
  char target[4096];
  const ssize_t n = ::readlinkat(proc, link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) != folded.size()) return false;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(target[i]) != lower(folded[i])) return false;
  }
  return true;
}

bool writes_to(int proc, long pid, FileId file, std::optional<std::uint64_t> alias, const std::string& folded) {
  char path[48];
  std::snprintf(path, sizeof path, "%ld/fdinfo", pid);
  const int dir_fd = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;  // gone, or not ours to inspect
  DIR* fds = ::fdopendir(dir_fd);
  if (fds == nullptr) {
    ::close(dir_fd);
    return false;
  }
  std::optional<std::string> mounts;
  bool read_mounts = false;
  bool writer = false;
  char buffer[4096];
  while (const dirent* e = ::readdir(fds)) {
    if (!is_process_entry(e->d_name)) continue;
    const ssize_t n = read_start(dir_fd, e->d_name, buffer, sizeof buffer);
    if (n <= 0) continue;  // closed meanwhile
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // A text longer than the buffer: its cut last line is no line.
    if (static_cast<std::size_t>(n) == sizeof buffer) text = text.substr(0, text.rfind('\n') + 1);
    const auto info = parse_fdinfo(text);
    if (!info || (info->flags & O_ACCMODE) == O_RDONLY) continue;
    if (!same_inode(info->inode, file.inode)) {
      if (!folded.empty() && folded_path_of(proc, pid, e->d_name, folded)) {
        writer = true;
        break;
      }
      continue;
    }
    if (!read_mounts) {
      std::snprintf(path, sizeof path, "%ld/mountinfo", pid);
      mounts = whole_text(proc, path);
      read_mounts = true;
    }
    const auto device = mounts ? mount_device(*mounts, info->mount) : std::nullopt;
    if (device && (*device == file.device || (device == alias && stat_says(proc, pid, e->d_name, file)))) {
      writer = true;
      break;
    }
  }
  ::closedir(fds);
  return writer;
}

// The processes of `proc` other than this one, lowest id first.
std::vector<long> process_ids(int proc) {
  std::vector<long> pids;
  const int fd = ::dup(proc);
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
    if (pid != self && pid > 0 && pid < LONG_MAX) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

std::optional<DescriptorInfo> parse_fdinfo(std::string_view text) {
  DescriptorInfo info;
  bool flags = false, mount = false, inode = false;
  while (!text.empty()) {
    std::string_view line;
    text = next_line(text, line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
    // The first line of each wins: later lines (file locks, a notifier's
    // watches) are the file's own business.
    if (key == "flags" && !flags) {
      flags = number(value, 8, info.flags);
    } else if (key == "mnt_id" && !mount) {
      mount = number(value, 10, info.mount);
    } else if (key == "ino" && !inode) {
      inode = number(value, 10, info.inode);
    }
    if (flags && mount && inode) return info;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mount_device(std::string_view mountinfo, std::uint64_t mount) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
  // mount's id, its parent's, the device's major:minor, then the rest.
  while (!mountinfo.empty()) {
    std::string_view line;
    mountinfo = next_line(mountinfo, line);
    const auto first = line.find(' ');
    std::uint64_t id = 0;
    if (first == std::string_view::npos || !number(line.substr(0, first), 10, id) || id != mount) continue;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto third = line.find(' ', second + 1);
    const std::string_view device = line.substr(second + 1, third == std::string_view::npos ? third : third - second - 1);
    const auto colon = device.find(':');
    unsigned major_number = 0, minor_number = 0;
    if (colon == std::string_view::npos || !number(device.substr(0, colon), 10, major_number) ||
        !number(device.substr(colon + 1), 10, minor_number))
      return std::nullopt;
    return static_cast<std::uint64_t>(makedev(major_number, minor_number));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> own_mount_device(int fd, const std::string& proc_root) {
  const Descriptor proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  const std::string info = "self/fdinfo/" + std::to_string(fd);
  const auto text = whole_text(proc.get(), info.c_str());
  const auto descriptor = text ? parse_fdinfo(*text) : std::nullopt;
  const auto mounts = descriptor ? whole_text(proc.get(), "self/mountinfo") : std::nullopt;
  return mounts ? mount_device(*mounts, descriptor->mount) : std::nullopt;
}

std::optional<std::string> other_writer_of(FileId file, std::optional<std::uint64_t> file_system, unsigned threads,
                                           const std::string& folded, const std::string& proc_root) {
  const Descriptor proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  // A stat is needed only where the kernel's device of the file system is
  // not the file's own.
  const std::optional<std::uint64_t> alias = file_system == file.device ? std::nullopt : file_system;
  const std::vector<long> pids = process_ids(proc.get());

  // The threads take the processes in order, lowest id first: once one
  // takes a process above the lowest writer found, so will every later take.
  std::atomic<std::size_t> next{0};
  std::atomic<long> lowest{LONG_MAX};
  const auto scan = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= pids.size()) return;
      const long pid = pids[i];
      if (pid > lowest.load(std::memory_order_relaxed)) return;
      if (!writes_to(proc.get(), pid, file, alias, folded)) continue;
      long seen = lowest.load(std::memory_order_relaxed);
      while (pid < seen && !lowest.compare_exchange_weak(seen, pid, std::memory_order_relaxed)) {
      }
    }
  };

  threads = static_cast<unsigned>(std::clamp<std::size_t>(pids.size(), 1, std::max(threads, 1u)));
  std::vector<std::exception_ptr> failures(threads);
  const auto guarded = [&](unsigned slot) {
    try {
      scan();
    } catch (...) {
      failures[slot] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(guarded, t);
  } catch (const std::exception&) {
    // A thread that cannot start (std::system_error): the others take its
    // share.
  }
  guarded(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  const long found = lowest.load(std::memory_order_relaxed);
  if (found == LONG_MAX) return std::nullopt;
  char path[48];
  std::snprintf(path, sizeof path, "%ld/comm", found);
  std::string name = whole_text(proc.get(), path).value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "process " + std::to_string(found) + " (" + name + ")";
}

}  // namespace quivant
