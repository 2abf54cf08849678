#include "platform/posix_writers.hpp"
#include "platform/posix_proc.hpp"

#include <dirent.h>
#include <signal.h>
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
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace quivant {
namespace {

constexpr std::string_view kBlanks = " \t";
// How long a writer that the lease knows of and no scan sees may take to
// go before it counts.
constexpr std::chrono::milliseconds kLingeringWriter{500};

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

// Where the file's directory folds case (`folded`, the file's path), each
// spelling of its name is an inode of its own: whether the descriptor `fd`
// of process `pid` is the file by another spelling, known by its path,
// which the kernel keeps.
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

// What a scan looks for in a process's descriptors of the file.
enum class Want {
  writer,  // one open for writing (read-write, write-only, append)
  lock,    // one that holds a lock on it
};

// What a scan looks for, and how it knows the file.
struct Target {
  FileId file;
  std::optional<std::uint64_t> alias;  // the file's file system where its device is not the file's st_dev
  std::string folded;                  // the file's path, where its directory folds case
  Want want = Want::writer;
};

// Whether an fdinfo text shows a lock held through its descriptor.
bool shows_lock(std::string_view text) {
  return text.starts_with("lock:") || text.find("\nlock:") != std::string_view::npos;
}

// Whether process `pid` of the /proc directory `proc` has a descriptor of
// the target that it wants. Its descriptors are known by their fdinfo; the
// device of the mount one was opened through comes from the process's own
// mountinfo, read only for a descriptor of the file's inode number. A
// descriptor on `alias` is the file if a stat says so. For writers, the
// mode of each descriptor's link in /proc/PID/fd (its owner's write bit
// set for a descriptor open for writing) spares the fdinfo of every other.
bool has_descriptor(int proc, long pid, const Target& target) {
  char path[48];
  std::snprintf(path, sizeof path, "%ld/fd", pid);
  const int dir_fd = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;  // gone, or not ours to inspect
  DIR* fds = ::fdopendir(dir_fd);
  if (fds == nullptr) {
    ::close(dir_fd);
    return false;
  }
  std::snprintf(path, sizeof path, "%ld/fdinfo", pid);
  std::optional<ScopedFd> infos;
  std::optional<std::string> mounts;
  bool read_mounts = false;
  bool found = false;
  char buffer[4096];
  while (const dirent* e = ::readdir(fds)) {
    if (!is_process_entry(e->d_name)) continue;
    if (target.want == Want::writer) {
      struct stat link {};
      if (::fstatat(dir_fd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 || (link.st_mode & S_IWUSR) == 0) continue;
    }
    if (!infos) infos.emplace(::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (infos->get() < 0) break;
    const ssize_t n = read_start(infos->get(), e->d_name, buffer, sizeof buffer);
    if (n <= 0) continue;  // closed meanwhile
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // A text longer than the buffer: its cut last line is no line.
    if (static_cast<std::size_t>(n) == sizeof buffer) text = text.substr(0, text.rfind('\n') + 1);
    const auto info = parse_fdinfo(text);
    if (!info) continue;
    if (target.want == Want::writer ? (info->flags & O_ACCMODE) == O_RDONLY : !shows_lock(text)) continue;
    if (!same_inode(info->inode, target.file.inode)) {
      if (!target.folded.empty() && folded_path_of(proc, pid, e->d_name, target.folded)) {
        found = true;
        break;
      }
      continue;
    }
    if (!read_mounts) {
      char mountinfo[48];
      std::snprintf(mountinfo, sizeof mountinfo, "%ld/mountinfo", pid);
      mounts = whole_text(proc, mountinfo);
      read_mounts = true;
    }
    const auto device = mounts ? mount_device(*mounts, info->mount) : std::nullopt;
    if (device && (*device == target.file.device ||
                   (device == target.alias && stat_says(proc, pid, e->d_name, target.file)))) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The lowest of `pids` (in order) with a descriptor that `target` wants,
// looked at by `threads` side by side; LONG_MAX if none has one.
long lowest_with(int proc, const std::vector<long>& pids, const Target& target, unsigned threads) {
  // The threads take the processes in order, lowest id first: once one
  // takes a process above the lowest found, so will every later take.
  std::atomic<std::size_t> next{0};
  std::atomic<long> lowest{LONG_MAX};
  const auto scan = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= pids.size()) return;
      const long pid = pids[i];
      if (pid > lowest.load(std::memory_order_relaxed)) return;
      if (!has_descriptor(proc, pid, target)) continue;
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
  return lowest.load(std::memory_order_relaxed);
}

std::string named(int proc, long pid) {
  char path[48];
  std::snprintf(path, sizeof path, "%ld/comm", pid);
  std::string name = whole_text(proc, path).value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "process " + std::to_string(pid) + " (" + name + ")";
}

// The processes that /proc/locks says took a lock on `file` (the pid of
// whoever took it, who may have handed it on since).
std::vector<long> lock_takers(int proc, FileId file) {
  std::vector<long> pids;
  const auto text = whole_text(proc, "locks");
  if (!text) return pids;
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", major(file.device), minor(file.device));
  const std::string key = std::string(device) + std::to_string(file.inode);
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::string_view line;
    rest = next_line(rest, line);
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10970231 0 EOF"; a waiter's
    // line has "->" after the number.
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const auto start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto end = line.find(' ');
      fields.push_back(line.substr(0, end));
      line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    long pid = 0;
    if (fields.size() >= 6 && fields[1] != "->" && fields[5] == key && number(fields[4], 10, pid) && pid > 0)
      pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  pids.erase(std::remove(pids.begin(), pids.end(), static_cast<long>(::getpid())), pids.end());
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

std::optional<MountEntry> own_mount(int fd, const std::string& proc_root) {
  const ScopedFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  const std::string info = "self/fdinfo/" + std::to_string(fd);
  const auto text = whole_text(proc.get(), info.c_str());
  const auto descriptor = text ? parse_fdinfo(*text) : std::nullopt;
  const auto mounts = descriptor ? whole_text(proc.get(), "self/mountinfo") : std::nullopt;
  if (!mounts) return std::nullopt;
  for (MountEntry& m : parse_mountinfo(*mounts))
    if (m.id == descriptor->mount) return std::move(m);
  return std::nullopt;
}

std::optional<std::uint64_t> own_mount_device(int fd, const std::string& proc_root) {
  const auto mount = own_mount(fd, proc_root);
  return mount ? std::optional(mount->device) : std::nullopt;
}

std::optional<std::string> other_writer_of(FileId file, std::optional<std::uint64_t> file_system, unsigned threads,
                                           const std::string& folded, const std::string& proc_root) {
  const ScopedFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  // A stat is needed only where the kernel's device of the file system is
  // not the file's own.
  const Target target{file, file_system == file.device ? std::nullopt : file_system, folded, Want::writer};
  const long found = lowest_with(proc.get(), process_ids(proc.get()), target, threads);
  if (found == LONG_MAX) return std::nullopt;
  return named(proc.get(), found);
}

LeaseVerdict lease_verdict(int fd, const std::function<void()>& while_held) {
#ifdef F_SETLEASE
  // A writer that opens the file while the lease is held breaks it, and the
  // kernel tells this process with SIGIO, whose default ends it.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGIO, &ignore, &saved) != 0) return LeaseVerdict::unknown;
  LeaseVerdict verdict = LeaseVerdict::unknown;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    if (while_held) while_held();
    // A lease being broken is no longer a read lease.
    const int held = ::fcntl(fd, F_GETLEASE);
    verdict = held == F_RDLCK ? LeaseVerdict::no_writer : held < 0 ? LeaseVerdict::unknown : LeaseVerdict::writer;
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    verdict = LeaseVerdict::writer;
  }
  ::sigaction(SIGIO, &saved, nullptr);
  return verdict;
#else
  (void)fd;
  (void)while_held;
  return LeaseVerdict::unknown;
#endif
}

bool lease_refusal_means_writer(std::string_view type) {
  static constexpr std::string_view kDelegating[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs"};
  return std::find(std::begin(kDelegating), std::end(kDelegating), type) == std::end(kDelegating);
}

std::optional<std::string> writer_of(int lease_fd, FileId file, std::optional<std::uint64_t> file_system,
                                     unsigned threads, const std::string& folded, const std::string& proc_root,
                                     std::string_view file_system_type) {
  LeaseVerdict lease = lease_fd >= 0 ? lease_verdict(lease_fd) : LeaseVerdict::unknown;
  if (lease == LeaseVerdict::writer && !lease_refusal_means_writer(file_system_type)) lease = LeaseVerdict::unknown;
  // Where the directory folds case, a writer of another spelling holds an
  // inode of its own, which the lease knows nothing of.
  if (lease == LeaseVerdict::no_writer && folded.empty()) return std::nullopt;
  if (auto found = other_writer_of(file, file_system, threads, folded, proc_root)) return found;
  if (lease != LeaseVerdict::writer) return std::nullopt;
  // The kernel knows of a writer that the scan did not see. It may be this
  // run's own descriptor, which makes the lease say nothing of others.
  const ScopedFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Target target{file, file_system == file.device ? std::nullopt : file_system, folded, Want::writer};
  if (proc.get() >= 0 && has_descriptor(proc.get(), static_cast<long>(::getpid()), target)) return std::nullopt;
  // The kernel lets go of a killed process's files only some tens of
  // milliseconds after it has been reaped: a writer gone by then is none.
  const auto deadline = std::chrono::steady_clock::now() + kLingeringWriter;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (lease_verdict(lease_fd) == LeaseVerdict::no_writer) return std::nullopt;
  }
  // Another user's process, one in another PID namespace, a mapping.
  return std::string("a process this run cannot see");
}

std::optional<std::string> lock_holder_of(FileId file, std::optional<std::uint64_t> file_system, unsigned threads,
                                          const std::string& proc_root) {
  const ScopedFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  const Target target{file, file_system == file.device ? std::nullopt : file_system, {}, Want::lock};
  // Whoever took the lock most likely holds it still: those are looked at
  // first, every process only where none of them does.
  long found = lowest_with(proc.get(), lock_takers(proc.get(), file), target, 1);
  if (found == LONG_MAX) found = lowest_with(proc.get(), process_ids(proc.get()), target, threads);
  if (found == LONG_MAX) return std::nullopt;
  return named(proc.get(), found);
}

}  // namespace quivant
