#include "platform/posix_boards.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix_files.hpp"
#include "platform/posix_proc.hpp"

namespace quivant {
namespace {

constexpr std::string_view kBoard = "xfbbd";
constexpr std::string_view kDeleted = " (deleted)";
// A configuration longer than this is no configuration a board was given:
// it is not read.
constexpr std::size_t kConfigLimit = 64 * 1024;
// More environment than a program is ever started with: a process that made
// itself one (moving it onto a mapping of its own) is not read to its end.
constexpr std::size_t kEnvironmentLimit = 16 * 1024 * 1024;
constexpr int kMaxLinks = 40;
constexpr int kCapDacOverride = 1;
constexpr int kCapFowner = 3;

std::string_view trimmed(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

bool same_case_blind(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

template <typename Number>
bool number(std::string_view text, int base, Number& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && error == std::errc() && stop == end;
}

// The blank-separated numbers of a status line's value.
template <typename Number>
bool numbers(std::string_view value, std::vector<Number>& out) {
  out.clear();
  while (true) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return true;
    value.remove_prefix(first);
    const auto end = value.find_first_of(" \t");
    Number n{};
    if (!number(value.substr(0, end), 10, n)) return false;
    out.push_back(n);
    if (end == std::string_view::npos) return true;
    value.remove_prefix(end);
  }
}

// ---------------------------------------------------------------------------
// Who may write to the database.

// An access ACL as Linux stores it: a version word (2), then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, all little-endian.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint16_t kWrite = 2;

std::optional<std::vector<AclEntry>> acl_entries(std::string_view acl) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(acl[i])); };
  const auto word16 = [&](std::size_t i) { return static_cast<std::uint16_t>(byte(i) | byte(i + 1) << 8); };
  const auto word32 = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24; };
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || word32(0) != 2) return std::nullopt;
  std::vector<AclEntry> entries;
  for (std::size_t at = 4; at < acl.size(); at += 8) entries.push_back({word16(at), word16(at + 2), word32(at + 4)});
  return entries;
}

bool in_groups(const Credentials& who, std::uint32_t gid) {
  return who.fsgid == gid || std::find(who.groups.begin(), who.groups.end(), gid) != who.groups.end();
}

// The write permission the ACL gives to a user who is not the owner, as the
// kernel checks it.
bool acl_lets_write(const Credentials& who, const std::vector<AclEntry>& acl) {
  std::uint16_t mask = 7;
  for (const AclEntry& e : acl)
    if (e.tag == kMask) mask = e.perm;
  for (const AclEntry& e : acl)
    if (e.tag == kUser && e.id == who.fsuid) return (e.perm & mask & kWrite) != 0;
  bool group_matched = false;
  for (const AclEntry& e : acl) {
    if ((e.tag == kGroupObj || e.tag == kGroup) && in_groups(who, e.id)) {
      if ((e.perm & mask & kWrite) != 0) return true;
      group_matched = true;
    }
  }
  if (group_matched) return false;
  for (const AclEntry& e : acl)
    if (e.tag == kOther) return (e.perm & kWrite) != 0;
  return true;  // no "other" entry: no ACL the kernel would take
}

// ---------------------------------------------------------------------------
// A process's view of the file system, and a walk through it that asks a
// file system about a name only where that cannot hang.

// File systems whose answers come from a process or across a network: a
// stopped daemon or a server gone makes every question wait.
bool may_hang(std::string_view type) {
  static constexpr std::string_view kRemote[] = {"nfs",    "nfs4",    "cifs",  "smb3",      "smbfs",  "9p",
                                                 "ceph",   "afs",     "autofs", "glusterfs", "lustre", "gfs2",
                                                 "ocfs2",  "virtiofs", "davfs", "coda",      "ncpfs",  "sshfs",
                                                 "orangefs", "beegfs", "gpfs"};
  return type.starts_with("fuse") || std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

struct View {
  std::string root;                // how this process reaches the board's root ("<proc>/PID/root")
  std::vector<MountEntry> mounts;  // the board's mounts; empty where they are not known
  std::vector<std::uint64_t> database_devices;

  bool foreign(const MountEntry& m) const {
    return std::find(database_devices.begin(), database_devices.end(), m.device) == database_devices.end();
  }
  // The mount on top at `path`, if a mount point is there.
  const MountEntry* mounted_at(std::string_view path) const {
    const MountEntry* top = nullptr;
    for (const MountEntry& m : mounts)
      if (m.point == path) top = &m;
    return top;
  }
  // The mount that `path` lies on, by its mount point: the longest that
  // leads to it.
  const MountEntry* holding(std::string_view path) const {
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
      const bool leads = m.point == "/" || path == m.point ||
                         (path.starts_with(m.point) && path.size() > m.point.size() && path[m.point.size()] == '/');
      if (leads && (best == nullptr || m.point.size() >= best->point.size())) best = &m;
    }
    return best;
  }
  // Whether some mount lies below `path`: `path` is then a directory on the
  // way to it.
  bool leads_to_mount(std::string_view path) const {
    for (const MountEntry& m : mounts)
      if (m.point.size() > path.size() && m.point.starts_with(path) && (path == "/" || m.point[path.size()] == '/'))
        return true;
    return false;
  }
  const MountEntry* by_id(std::uint64_t id) const {
    for (const MountEntry& m : mounts)
      if (m.id == id) return &m;
    return nullptr;
  }
};

// A directory of the board's view.
struct Place {
  std::optional<std::string> path;    // in the board's view ("/", "/a/b"), where known
  std::string access;                 // how this process reaches it
  const MountEntry* mount = nullptr;  // the mount it lies on, where known
};

Place root_of(const View& view) { return {"/", view.root, view.mounted_at("/")}; }

std::string joined(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return out;
}

// Where a walk ended.
struct Reached {
  int error = 0;           // errno of the name that could not be looked at
  bool elsewhere = false;  // it leads onto a mount of another device that may hang: not asked
  std::string access;      // the last name, as this process reaches it
  struct stat st {};       // what the last name is (never a symbolic link)
};

// What the name `access` is, following a final link (a walk that ends on a
// directory it reached by a link or by "..").
Reached looked_at(const std::string& access) {
  Reached out;
  out.access = access;
  if (::fstatat(AT_FDCWD, access.c_str(), &out.st, AT_NO_AUTOMOUNT) != 0) out.error = errno;
  return out;
}

// Follows `path` from `start` in the board's view, one name at a time, its
// symbolic links as the board would follow them (an absolute one from its
// root). With `spare_hanging` a name that lies on a mount of another device
// than the database's, on a file system that may hang, is not asked about:
// the walk ends `elsewhere`.
Reached walk(const View& view, const Place& start, std::string_view path, bool spare_hanging) {
  Place here = path.starts_with('/') ? root_of(view) : start;
  std::vector<std::string> rest = components(path);
  std::reverse(rest.begin(), rest.end());  // the next name at the back
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.back();
    rest.pop_back();
    const bool last = rest.empty();
    if (name == ".") continue;
    Place next;
    if (name == "..") {
      // The board's root is as far up as it goes.
      if (here.path) {
        const auto slash = here.path->find_last_of('/');
        std::string parent = slash == 0 || slash == std::string::npos ? std::string("/") : here.path->substr(0, slash);
        next.access = view.root + parent;
        next.mount = view.holding(parent);
        next.path = std::move(parent);
      } else {
        next.access = here.access + "/..";
      }
      here = next;
      continue;
    }
    next.access = here.path ? view.root + joined(*here.path, name) : here.access + "/" + name;
    if (here.path) next.path = joined(*here.path, name);
    const MountEntry* on_top = next.path ? view.mounted_at(*next.path) : nullptr;
    next.mount = on_top ? on_top : here.mount;
    if (spare_hanging && next.mount && view.foreign(*next.mount) && may_hang(next.mount->type)) {
      // Not asked. A directory on the way to a mount below it is one: the
      // mount table says so.
      if (last || !view.leads_to_mount(*next.path)) {
        Reached out;
        out.elsewhere = true;
        return out;
      }
      here = next;
      continue;
    }
    if (on_top && !last) {
      here = next;  // a mount's root is a directory
      continue;
    }
    struct stat st {};
    if (::fstatat(AT_FDCWD, next.access.c_str(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
      Reached out;
      out.error = errno;
      return out;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(next.access.c_str(), target.data(), target.size());
      Reached out;
      if (++links > kMaxLinks) out.error = ELOOP;
      else if (n < 0) out.error = errno;
      else if (static_cast<std::size_t>(n) == target.size()) out.error = ENAMETOOLONG;
      if (out.error != 0) return out;
      target.resize(static_cast<std::size_t>(n));
      const std::vector<std::string> more = components(target);
      rest.insert(rest.end(), more.rbegin(), more.rend());
      if (target.starts_with('/')) here = root_of(view);
      continue;
    }
    if (last) {
      Reached out;
      out.access = next.access;
      out.st = st;
      return out;
    }
    if (!S_ISDIR(st.st_mode)) {
      Reached out;
      out.error = ENOTDIR;
      return out;
    }
    here = next;
  }
  // The path ended on a directory reached by ".", "..", a link or a mount.
  return looked_at(here.access);
}

// ---------------------------------------------------------------------------
// One board.

// Whether a board's `data` directory holds the database as wp/wp.sys: no
// reason where it is not, an empty one where it is, the reason where that
// cannot be told.
std::optional<std::string> database_in(const View& view, const Place& from, const std::string& data,
                                       const FileId& database) {
  const std::string path = data.empty() ? "wp/wp.sys" : data + "/wp/wp.sys";
  const Reached r = walk(view, from, path, true);
  if (r.elsewhere || r.error == ENOENT || r.error == ENOTDIR) return std::nullopt;
  const std::string shown = from.path && !path.starts_with('/') ? joined(*from.path, path) : path;
  if (r.error != 0) return "its database " + shown + " cannot be looked at: " + posix_error_text(r.error);
  const FileId id{static_cast<std::uint64_t>(r.st.st_dev), static_cast<std::uint64_t>(r.st.st_ino)};
  if (id == database) return std::string();
  return std::nullopt;
}

// File systems whose files the kernel makes up as they are read.
bool kernel_file_system(std::string_view type) {
  static constexpr std::string_view kKernel[] = {"proc",   "sysfs",  "debugfs", "tracefs", "securityfs", "configfs",
                                                 "efivarfs", "bpf", "cgroup",  "cgroup2", "pstore",     "fusectl"};
  return std::find(std::begin(kKernel), std::end(kKernel), type) != std::end(kKernel);
}

// The mount of the board's view that this process's descriptor `fd` was
// opened through, by the mount id the kernel gives for it; nothing where it
// is not known.
const MountEntry* mount_of_descriptor(const View& view, int fd) {
  const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
  const auto text = whole_text(AT_FDCWD, info.c_str());
  if (!text) return nullptr;
  const auto at = text->find("mnt_id:");
  if (at == std::string::npos) return nullptr;
  std::string_view value = std::string_view(*text).substr(at + 7);
  value = trimmed(value.substr(0, value.find('\n')), " \t");
  std::uint64_t id = 0;
  return number(value, 10, id) ? view.by_id(id) : nullptr;
}

// A configuration as the check takes it: its text, nothing (the board's
// defaults), or why it cannot be read.
struct Configuration {
  std::optional<std::string> text;
  std::string unreadable;
};

Configuration read_configuration(const View& view, const Place& from, const std::string& name,
                                 const std::string& shown) {
  Configuration out;
  const auto cannot = [&](const std::string& why) {
    out.unreadable = "its configuration " + shown + " " + why;
    return out;
  };
  const Reached r = walk(view, from, name, false);
  if (r.error == ENOENT || r.error == ENOTDIR) return out;
  if (r.error != 0) return cannot("cannot be read: " + posix_error_text(r.error));
  if (S_ISDIR(r.st.st_mode)) return out;
  if (!S_ISREG(r.st.st_mode)) return cannot("is not a regular file");
  if (static_cast<std::uint64_t>(r.st.st_size) > kConfigLimit) return cannot("is longer than 64 KB");
  // Only a look at what the name is, which opens nothing; then the same
  // file opened for reading through that look, so that no FIFO or device
  // put under the name meanwhile is ever opened.
  const ScopedFd path_fd(::open(r.access.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (path_fd.get() < 0) return errno == ENOENT ? out : cannot("cannot be read: " + posix_error_text(errno));
  const auto same_file = [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == r.st.st_dev && st.st_ino == r.st.st_ino;
  };
  if (!same_file(path_fd.get())) return cannot("is not a regular file");
  // A file of a kernel file system may block or change something when it is
  // read (/proc/kmsg takes the messages it gives): no board's configuration
  // is one.
  if (const MountEntry* on = mount_of_descriptor(view, path_fd.get()); on && kernel_file_system(on->type))
    return cannot("is a file of the kernel's (" + on->type + "): not read");
  const std::string reopen = "/proc/self/fd/" + std::to_string(path_fd.get());
  const ScopedFd fd(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return cannot("cannot be read: " + posix_error_text(errno));
  if (!same_file(fd.get())) return cannot("is not a regular file");
  std::string text(kConfigLimit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot("cannot be read: " + posix_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kConfigLimit) return cannot("is longer than 64 KB");
  text.resize(got);
  out.text = std::move(text);
  return out;
}

// FBBCONF from a process's environment: nothing when it is not set.
std::optional<std::string> fbbconf_of(std::string_view environ) {
  constexpr std::string_view key = "FBBCONF=";
  while (!environ.empty()) {
    const auto end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    if (entry.starts_with(key)) return std::string(entry.substr(key.size()));
    environ = end == std::string_view::npos ? std::string_view{} : environ.substr(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> link_of(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) == target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The board's working directory: its path in the board's view from what
// the kernel keeps (the links cwd and root), its mount from the mount id of
// a descriptor of it; neither asks its file system anything.
std::optional<Place> working_directory(const View& view, const std::string& pid_dir, int& error) {
  Place cwd;
  cwd.access = pid_dir + "/cwd";
  const auto here = link_of(cwd.access);
  if (!here) {
    error = errno;
    return std::nullopt;
  }
  const auto root = link_of(pid_dir + "/root");
  if (root && !here->ends_with(kDeleted) && here->starts_with('/')) {
    if (*root == "/") {
      cwd.path = *here;
    } else if (*here == *root) {
      cwd.path = "/";
    } else if (here->starts_with(*root + "/")) {
      cwd.path = here->substr(root->size());
    }
  }
  const ScopedFd fd(::open(cwd.access.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() >= 0) cwd.mount = mount_of_descriptor(view, fd.get());
  if (cwd.mount == nullptr && cwd.path && !view.mounts.empty()) cwd.mount = view.holding(*cwd.path);
  return cwd;
}

// Whether the board of `pid_dir` works on the database: no reason where it
// does not, an empty one where it does, the reason where it counts because
// something of it could not be read.
std::optional<std::string> works_on(const std::string& pid_dir, const BoardTarget& database,
                                    const BoardPlaces& places) {
  View view;
  view.root = pid_dir + "/root";
  if (const auto mountinfo = whole_text(AT_FDCWD, (pid_dir + "/mountinfo").c_str()))
    view.mounts = parse_mountinfo(*mountinfo);
  view.database_devices.push_back(database.id.device);
  if (database.mount_device) view.database_devices.push_back(*database.mount_device);

  int error = 0;
  const auto cwd = working_directory(view, pid_dir, error);
  if (!cwd) {
    if (error == ENOENT || error == ESRCH) return std::nullopt;  // it has ended
    return "its working directory cannot be looked at: " + posix_error_text(error);
  }
  if (auto in_cwd = database_in(view, *cwd, "", database.id)) return in_cwd;

  const auto environ = whole_text(AT_FDCWD, (pid_dir + "/environ").c_str(), kEnvironmentLimit);
  if (!environ) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    if (errno == EFBIG) return std::string("its environment is longer than 16 MB");
    return "its environment cannot be read: " + posix_error_text(errno);
  }
  const std::optional<std::string> fbbconf = fbbconf_of(*environ);
  const std::string config = fbbconf.value_or(places.default_config);
  const std::string shown = !config.starts_with('/') && cwd->path ? joined(*cwd->path, config) : config;
  const Configuration read = read_configuration(view, *cwd, config, shown);
  if (!read.unreadable.empty()) return read.unreadable;
  std::vector<std::string> data = read.text ? fbb_data_paths(*read.text) : std::vector<std::string>{};
  // No configuration, or none that names a data path.
  if (data.empty()) data.push_back(places.default_data);
  for (const std::string& d : data)
    if (auto found = database_in(view, *cwd, d, database.id)) return found;
  return std::nullopt;
}

// Whether the process's program's file name, or its name, is the board's.
// Made for every process of the machine: two calls to the kernel, and the
// name only where the program is no board's (a kernel thread, which has
// none, is passed over).
bool named_board(int proc, long pid) {
  char path[48];
  std::snprintf(path, sizeof path, "%ld/exe", pid);
  char target[4096];
  const ssize_t n = ::readlinkat(proc, path, target, sizeof target);
  if (n < 0 && errno == ENOENT) return false;  // a kernel thread, or ended
  if (n > 0) {
    std::string_view exe(target, static_cast<std::size_t>(n));
    if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
    const auto slash = exe.rfind('/');
    if (exe.substr(slash == std::string_view::npos ? 0 : slash + 1) == kBoard) return true;
  }
  std::snprintf(path, sizeof path, "%ld/comm", pid);
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char comm[32];
  ssize_t got;
  do {
    got = ::read(fd, comm, sizeof comm);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  std::string_view name(comm, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (name.ends_with('\n')) name.remove_suffix(1);
  return name == kBoard;
}

std::string process_line(long pid) { return "process " + std::to_string(pid) + " (" + std::string(kBoard) + ")"; }

// ---------------------------------------------------------------------------
// The look at every process, on a thread of its own.

struct BoardLook {
  BoardTarget database;
  BoardPlaces places;
  unsigned threads = 1;

  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::optional<Obstacle> found;
  std::exception_ptr failure;
  long looking_at = -1;  // the board being looked at now
};

// The processes of `proc` whose name or program is the board's, lowest id
// first. The listing of /proc and the look at each name go side by side:
// on a busy machine both take long, and neither touches a file system.
std::vector<long> named_boards(int proc, unsigned threads) {
  struct Shared {
    std::mutex lock;
    std::condition_variable more;
    std::deque<std::vector<long>> waiting;
    bool listed = false;
    std::vector<long> found;
    std::exception_ptr failure;
  } shared;
  const auto look_at_names = [&] {
    std::vector<long> mine;
    try {
      for (;;) {
        std::vector<long> chunk;
        {
          std::unique_lock<std::mutex> hold(shared.lock);
          shared.more.wait(hold, [&] { return !shared.waiting.empty() || shared.listed; });
          if (shared.waiting.empty()) break;
          chunk = std::move(shared.waiting.front());
          shared.waiting.pop_front();
        }
        for (const long pid : chunk)
          if (named_board(proc, pid)) mine.push_back(pid);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(shared.lock);
      shared.failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> hold(shared.lock);
    shared.found.insert(shared.found.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(look_at_names);
  } catch (const std::system_error&) {
    // The threads that started, and this one, take the rest.
  }
  const auto hand_over = [&](std::vector<long>& chunk, bool last) {
    {
      const std::lock_guard<std::mutex> hold(shared.lock);
      if (!chunk.empty()) shared.waiting.push_back(std::move(chunk));
      shared.listed = last;
    }
    if (last) {
      shared.more.notify_all();
    } else {
      shared.more.notify_one();
    }
    chunk.clear();
  };
  std::vector<long> chunk;
  const long self = static_cast<long>(::getpid());
  const int listing = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr && listing >= 0) ::close(listing);
  if (dir != nullptr) {
    while (const dirent* e = ::readdir(dir)) {
      if (!is_process_entry(e->d_name)) continue;
      const long pid = std::strtol(e->d_name, nullptr, 10);
      if (pid == self || pid <= 0 || pid == LONG_MAX) continue;
      chunk.push_back(pid);
      if (chunk.size() == 64) hand_over(chunk, false);
    }
    ::closedir(dir);
  }
  hand_over(chunk, true);
  look_at_names();
  for (std::thread& helper : helpers) helper.join();
  if (shared.failure) std::rethrow_exception(shared.failure);
  std::sort(shared.found.begin(), shared.found.end());
  return shared.found;
}

std::optional<Obstacle> look(BoardLook& state) {
  const ScopedFd proc(::open(state.places.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return std::nullopt;
  for (const long pid : named_boards(proc.get(), state.threads)) {
    const std::string pid_dir = state.places.proc + "/" + std::to_string(pid);
    // Its rights first: a process that could not write to the database is
    // no board of it, whatever it names.
    if (const auto status = whole_text(AT_FDCWD, (pid_dir + "/status").c_str())) {
      const auto who = parse_status(*status);
      if (who && (who->zombie || !could_write(*who, state.database))) continue;
    } else if (errno == ENOENT || errno == ESRCH) {
      continue;
    }
    {
      const std::lock_guard<std::mutex> hold(state.lock);
      state.looking_at = pid;
    }
    if (auto reason = works_on(pid_dir, state.database, state.places)) return Obstacle{process_line(pid), *reason};
  }
  return std::nullopt;
}

std::string seconds(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

std::vector<std::string> fbb_data_paths(std::string_view config) {
  std::vector<std::string> out;
  while (!config.empty()) {
    const auto end = config.find('\n');
    const std::string_view line = trimmed(config.substr(0, end), " \t\r");
    config = end == std::string_view::npos ? std::string_view{} : config.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !same_case_blind(trimmed(line.substr(0, equals), " \t\r"), "data"))
      continue;
    std::string_view value = trimmed(line.substr(equals + 1), " \t\r");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    // The board opens its files with every backslash of the path a slash.
    std::string path(value);
    std::replace(path.begin(), path.end(), '\\', '/');
    out.push_back(std::move(path));
  }
  return out;
}

std::optional<Credentials> parse_status(std::string_view status) {
  Credentials who;
  bool uid = false, gid = false, groups = false, caps = false;
  while (!status.empty()) {
    const auto end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view{} : status.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 1);
    std::vector<std::uint32_t> ids;
    if (key == "Uid" || key == "Gid") {
      // Real, effective, saved and file-system ids: files see the last.
      if (!numbers(value, ids) || ids.size() != 4) return std::nullopt;
      (key == "Uid" ? who.fsuid : who.fsgid) = ids[3];
      (key == "Uid" ? uid : gid) = true;
    } else if (key == "Groups") {
      if (!numbers(value, who.groups)) return std::nullopt;
      groups = true;
    } else if (key == "CapEff") {
      if (!number(trimmed(value, " \t"), 16, who.capabilities)) return std::nullopt;
      caps = true;
    } else if (key == "State") {
      const std::string_view state = trimmed(value, " \t");
      who.zombie = state.starts_with('Z') || state.starts_with('X');
    }
  }
  if (!uid || !gid || !groups || !caps) return std::nullopt;
  return who;
}

bool could_write(const Credentials& who, const BoardTarget& database) {
  if (who.fsuid == 0 || who.fsuid == database.uid) return true;
  if ((who.capabilities >> kCapDacOverride & 1) != 0 || (who.capabilities >> kCapFowner & 1) != 0) return true;
  if (database.acl_unknown) return true;
  if (!database.acl.empty()) {
    const auto acl = acl_entries(database.acl);
    return !acl || acl_lets_write(who, *acl);
  }
  return in_groups(who, database.gid) ? (database.mode & 020) != 0 : (database.mode & 02) != 0;
}

std::optional<Obstacle> running_board(const BoardTarget& database, const BoardPlaces& places,
                                      std::chrono::milliseconds bound, unsigned threads) {
  auto state = std::make_shared<BoardLook>();
  state->database = database;
  state->places = places;
  state->threads = threads;
  try {
    std::thread([state] {
      std::optional<Obstacle> found;
      std::exception_ptr failure;
      try {
        found = look(*state);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> hold(state->lock);
        state->found = std::move(found);
        state->failure = failure;
        state->done = true;
      }
      state->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the look is made on the caller's.
    return look(*state);
  }
  std::unique_lock<std::mutex> hold(state->lock);
  if (!state->finished.wait_for(hold, bound, [&] { return state->done; })) {
    // Left to itself: a thread stuck in a file system is never waited for,
    // not even at the end of the run.
    Obstacle late;
    if (state->looking_at >= 0) late.process = process_line(state->looking_at);
    late.reason = "could not be looked at within " + seconds(bound);
    return late;
  }
  if (state->failure) std::rethrow_exception(state->failure);
  return state->found;
}

}  // namespace quivant
