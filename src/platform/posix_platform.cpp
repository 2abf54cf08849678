#include "platform/posix_platform.hpp"

// The real platform's files and names; its process matters (start, signals,
// CPUs, environment, memory, clock) are in posix_process.cpp.

#include <pwd.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix_boards.hpp"
#include "platform/posix_files.hpp"
#include "platform/posix_names.hpp"
#include "platform/posix_writers.hpp"

namespace quivant {
namespace {

std::string directory_of(const std::string& file) {
  const auto slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

OpenError system_error(int error) { return OpenError{posix_error_text(error), false, false}; }

// Opens `name` without following a final link and without waiting on a
// FIFO, then insists on a regular file. A directory is refused with the
// system's own words for it; anything else that is not a regular file with
// not_regular. The descriptor is left blocking.
int open_regular(const std::string& name, int flags, mode_t mode, OpenError& error, int* open_errno = nullptr) {
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int e = errno;
    if (open_errno) *open_errno = e;
    struct stat st;
    if ((e == ELOOP || e == EMLINK) && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      error = OpenError{{}, true, false};
    } else {
      error = system_error(e);
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = system_error(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? system_error(EISDIR) : OpenError{{}, true, false};
    ::close(fd);
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// A new file takes the database's owner first (changing it may clear the
// set-id bits that the mode then restores), then its permission bits, before
// a byte is written. Only root may give a file away; for anyone else the
// refusal is expected and the file stays the user's.
void give_owner(int fd, const FileOwner& owner) {
  if (::fchown(fd, owner.uid, owner.gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), owner.gid) != 0) {
    // Neither root nor in the database's group: the file stays the user's.
  }
  (void)::fchmod(fd, owner.mode & 07777);
}

// Opens for creation: a new file (which gets `owner`), or with !exclusive an
// existing one emptied (which keeps its own).
int create_regular(const std::string& name, int access, const FileOwner& owner, bool exclusive, bool& created,
                   OpenError& error) {
  created = false;
  int open_errno = 0;
  int fd = open_regular(name, access | O_CREAT | O_EXCL, 0600, error, &open_errno);
  if (fd >= 0) {
    created = true;
    give_owner(fd, owner);
    return fd;
  }
  if (exclusive || open_errno != EEXIST) return -1;
  error = {};
  fd = open_regular(name, access | O_TRUNC, 0, error);
  return fd;
}

class PosixLock final : public FileLock {
 public:
  PosixLock(int fd, FileId id) : fd_(fd), id_(id) {}
  ~PosixLock() override { ::close(fd_); }
  FileId id() const override { return id_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  FileId id_;
};

// A user's name, or the number where the system has none.
std::string name_of_user(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

Opened<RecordFile> PosixPlatform::open_records(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const int fd = open_regular(name, O_RDWR, 0, out.error);
  if (fd >= 0) out.file = make_posix_record_file(fd, name, record_size);
  return out;
}

Opened<RecordFile> PosixPlatform::open_records_readonly(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const int fd = open_regular(name, O_RDONLY, 0, out.error);
  if (fd >= 0) out.file = make_posix_record_file(fd, name, record_size);
  return out;
}

Opened<RecordFile> PosixPlatform::create_records(const std::string& name, std::size_t record_size, const FileOwner& owner,
                                                 bool exclusive) {
  Opened<RecordFile> out;
  const int fd = create_regular(name, O_RDWR, owner, exclusive, out.created, out.error);
  if (fd >= 0) out.file = make_posix_record_file(fd, name, record_size);
  return out;
}

Opened<TextFile> PosixPlatform::create_text(const std::string& name, const FileOwner& owner) {
  Opened<TextFile> out;
  const int fd = create_regular(name, O_WRONLY, owner, false, out.created, out.error);
  if (fd >= 0) out.file = make_posix_text_file(fd, name, true);
  return out;
}

FileKind PosixPlatform::file_kind(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return FileKind::none;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return FileKind::other;
}

std::optional<FileId> PosixPlatform::file_id(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

ResolvedName PosixPlatform::resolve_links(const std::string& name) {
  constexpr int kMaxLinks = 40;
  std::string path = name;
  std::vector<uid_t> link_owners;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // A name that is no link at all is left to the open to judge.
      if (links == 0) return {name, {}, true};
      return {name, posix_error_text(errno), false};
    }
    if (!S_ISLNK(st.st_mode)) {
      // A link is followed only where its owner is this user, root or the
      // owner of the file it finally names: otherwise whoever may write in
      // the database's directory could turn a run of root's against any file.
      const uid_t self = ::geteuid();
      for (const uid_t owner : link_owners)
        if (owner != self && owner != 0 && owner != st.st_uid)
          return {name,
                  "The link is owned by " + name_of_user(owner) + ", the file it names by " + name_of_user(st.st_uid) +
                      ": not followed.",
                  false};
      return {path, {}, true};
    }
    link_owners.push_back(st.st_uid);
    if (links == kMaxLinks) return {name, posix_error_text(ELOOP), false};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return {name, posix_error_text(errno), false};
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target[0] == '/') {
      path = target;
    } else {
      const auto slash = path.find_last_of('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
}

LockAttempt PosixPlatform::lock_file(const std::string& name) {
  LockAttempt out;
  const int fd = open_regular(name, O_RDONLY, 0, out.error);
  if (fd < 0) return out;
  // flock belongs to this open file: the kernel drops it when the last
  // descriptor of it closes, also when the process is killed. Closing the
  // run's other descriptors of the same file leaves it in place.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      out.busy = true;
    } else {
      out.error = system_error(errno);
    }
    ::close(fd);
    return out;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    out.error = system_error(errno);
    ::close(fd);
    return out;
  }
  out.lock = std::make_unique<PosixLock>(fd, id_of(st));
  return out;
}

LockHolder PosixPlatform::lock_holder(const std::string& name) {
  LockHolder holder;
  holder.looked = true;
  OpenError error;
  const int fd = open_regular(name, O_RDONLY, 0, error);
  if (fd < 0) return holder;
  struct stat st;
  if (::fstat(fd, &st) == 0)
    holder.process = lock_holder_of(id_of(st), own_mount_device(fd), std::min(16u, cpu_count())).value_or("");
  ::close(fd);
  return holder;
}

// The processes are scanned by up to sixteen threads side by side: a look at
// every descriptor of every process costs more than one thread can hide. Most runs need
// no scan: the kernel's lease says that nobody writes.
std::optional<std::string> PosixPlatform::other_writer(const FileLock& lock) {
  const int fd = static_cast<const PosixLock&>(lock).fd();
  // The locked file's path as the kernel keeps it, and whether its
  // directory folds case.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(self.c_str(), target, sizeof target);
  std::string folded;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    const std::string path(target, static_cast<std::size_t>(n));
    if (stored_spelling_in_directory(path)) folded = path;
  }
  // The lease goes on a descriptor of its own, closed at once: none of the
  // run's later opens can meet it. Reopened through the lock's descriptor,
  // it is the same file whatever its name now leads to; a writer's lease
  // makes it fail at once instead of waiting.
  const int lease = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const auto mount = own_mount(fd);
  auto writer = writer_of(lease, lock.id(), mount ? std::optional(mount->device) : std::nullopt,
                          std::min(16u, cpu_count()), folded, "/proc", mount ? mount->type : std::string());
  if (lease >= 0) ::close(lease);
  return writer;
}

std::optional<Obstacle> PosixPlatform::running_board(const FileLock& lock) {
  const int fd = static_cast<const PosixLock&>(lock).fd();
  BoardTarget target;
  target.id = lock.id();
  target.mount_device = own_mount_device(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    target.uid = static_cast<std::uint32_t>(st.st_uid);
    target.gid = static_cast<std::uint32_t>(st.st_gid);
    target.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  } else {
    target.acl_unknown = true;  // who may write cannot be told: anyone
  }
#ifdef __linux__
  char acl[4096];
  const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
  if (size >= 0) {
    target.acl.assign(acl, static_cast<std::size_t>(size));
  } else if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
    target.acl_unknown = true;
  }
#endif
  return quivant::running_board(target, {}, kBoardLookBound, std::min(16u, cpu_count()));
}

FileOwner PosixPlatform::owner_of(const FileLock& lock) {
  struct stat st;
  if (::fstat(static_cast<const PosixLock&>(lock).fd(), &st) != 0) return FileOwner{};
  return FileOwner{static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                   static_cast<std::uint32_t>(st.st_mode & 07777)};
}

NameStatus PosixPlatform::name_status(const std::string& name) {
  NameStatus status;
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return status;
  status.kind = S_ISREG(st.st_mode) ? FileKind::regular : S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
  status.id = id_of(st);
  status.owner = FileOwner{static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                           static_cast<std::uint32_t>(st.st_mode & 07777)};
  return status;
}

std::uint32_t PosixPlatform::effective_user() { return static_cast<std::uint32_t>(::geteuid()); }

std::string PosixPlatform::user_name(std::uint32_t uid) { return name_of_user(static_cast<uid_t>(uid)); }

bool PosixPlatform::erase(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool PosixPlatform::rename(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // The file system cannot rename without replacing: a second name that
  // fails when the target exists, then the old name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return true;
    // A rename leaves one name: the second name made for it goes too.
    ::unlink(to.c_str());
    return false;
  }
  if (errno == EEXIST || errno == ENOENT) return false;
  // No hard links either (vfat): look before renaming.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

LinkResult PosixPlatform::link(const std::string& existing, const std::string& new_name) {
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0) == 0) return LinkResult::done;
  // vfat and exfat answer EPERM, others EOPNOTSUPP or ENOSYS.
  return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? LinkResult::unsupported : LinkResult::failed;
}

bool PosixPlatform::copy_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st;
  const int out = ::fstat(in, &st) == 0
                      ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777)
                      : -1;
  bool ok = out >= 0;
  if (ok) {
    give_owner(out, FileOwner{static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                              static_cast<std::uint32_t>(st.st_mode & 07777)});
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; ok;) {
      const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += w;
      }
      at += n;
    }
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (!ok) ::unlink(to.c_str());
  }
  ::close(in);
  return ok;
}

bool PosixPlatform::replace(const std::string& from, const std::string& to, FileLock*) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool PosixPlatform::same_file(const std::string& a, const std::string& b) {
  const auto ia = file_id(a), ib = file_id(b);
  return ia && ib && *ia == *ib;
}

std::optional<std::string> PosixPlatform::current_directory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

std::optional<std::vector<std::string>> PosixPlatform::directory_entries(const std::string& directory) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool listed = errno == 0;
  ::closedir(dir);
  if (!listed) return std::nullopt;
  return names;
}

bool PosixPlatform::copy_extended_attributes(const std::string& from, const std::string& to) {
#ifdef __linux__
  const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return size == 0;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::llistxattr(from.c_str(), names.data(), names.size());
  if (got < 0) return false;
  names.resize(static_cast<std::size_t>(got));
  bool copied = false;
  // The names stand one after another, each ended by a NUL.
  for (std::size_t at = 0; at < names.size();) {
    const std::string key(names.c_str() + at);
    at += key.size() + 1;
    const ssize_t length = ::lgetxattr(from.c_str(), key.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = ::lgetxattr(from.c_str(), key.c_str(), value.data(), value.size());
    if (read < 0) continue;
    // The system may refuse some (a security label without the privilege):
    // those are skipped, the others still copied.
    if (::lsetxattr(to.c_str(), key.c_str(), value.data(), static_cast<std::size_t>(read), 0) == 0) copied = true;
  }
  return copied;
#else
  (void)from;
  (void)to;
  return true;
#endif
}

bool PosixPlatform::sync_directory(const std::string& file, std::string& reason) {
  const int fd = ::open(directory_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = posix_error_text(errno);
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) reason = posix_error_text(errno);
  ::close(fd);
  return ok;
}

std::optional<std::string> PosixPlatform::stored_spelling(const std::string& name) {
  return stored_spelling_in_directory(name);
}

}  // namespace quivant
