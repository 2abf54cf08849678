#include "platform/posix_platform.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/posix_files.hpp"

namespace quivant {
namespace {

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// A "Key:  value kB" line of a /proc file, in bytes; kUnlimited if absent.
std::int64_t proc_kb(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      std::int64_t kb = 0;
      if (fields >> kb) return kb * 1024;
    }
  }
  return kUnlimited;
}

// A file holding one number (or "max"); kUnlimited if absent or "max".
std::int64_t file_number(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return kUnlimited;
  try {
    return std::stoll(word);
  } catch (...) {
    return kUnlimited;
  }
}

std::int64_t rlimit_headroom(int resource, std::int64_t used) {
  struct rlimit rl;
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::int64_t>(rl.rlim_cur) - used;
}

std::int64_t cgroup_headroom() {
  const std::int64_t v2_max = file_number("/sys/fs/cgroup/memory.max");
  if (v2_max != kUnlimited) return v2_max - file_number("/sys/fs/cgroup/memory.current");
  const std::int64_t v1_max = file_number("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  // cgroup v1 reports "no limit" as a huge page-aligned number.
  if (v1_max != kUnlimited && v1_max < (std::int64_t{1} << 60))
    return v1_max - file_number("/sys/fs/cgroup/memory/memory.usage_in_bytes");
  return kUnlimited;
}

std::string program_path(int argc, char** argv) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argc > 0 ? argv[0] : "quivant";
}

std::string directory_of(const std::string& file) {
  const auto slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

}  // namespace

std::int32_t posix_free_memory() {
  std::int64_t free = proc_kb("/proc/meminfo", "MemAvailable");
  free = std::min(free, rlimit_headroom(RLIMIT_AS, proc_kb("/proc/self/status", "VmSize")));
  free = std::min(free, rlimit_headroom(RLIMIT_DATA, proc_kb("/proc/self/status", "VmData")));
  free = std::min(free, cgroup_headroom());
  if (free == kUnlimited) free = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(free, 0, std::numeric_limits<std::int32_t>::max()));
}

PosixPlatform::PosixPlatform(int argc, char** argv)
    : console_(make_posix_text_file(STDOUT_FILENO, "standard output", false, true)) {
  parameters_.push_back(program_path(argc, argv));
  for (int i = 1; i < argc; ++i) parameters_.emplace_back(argv[i]);
}

PosixPlatform::~PosixPlatform() { (void)console_->flush(); }

// Every service the program needs is there on this host: the version check
// is given a level that passes.
int PosixPlatform::os_major_version() { return 7; }

// The code is linked into the program itself: nothing to load.
int PosixPlatform::overlay_init(const std::string&) { return 0; }

EmsResult PosixPlatform::overlay_ems() { return EmsResult::no_driver; }

std::int32_t PosixPlatform::free_heap() { return posix_free_memory(); }

std::unique_ptr<RecordFile> PosixPlatform::open_record_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return make_posix_record_file(fd, name);
}

std::unique_ptr<RecordFile> PosixPlatform::create_record_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return make_posix_record_file(fd, name);
}

std::unique_ptr<TextFile> PosixPlatform::create_text_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return make_posix_text_file(fd, name, true);
}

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
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST || errno == ENOENT) return false;
  // No hard links either (vfat): look before renaming.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool PosixPlatform::link(const std::string& existing, const std::string& new_name) {
  return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0) == 0;
}

bool PosixPlatform::replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool PosixPlatform::same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PosixPlatform::copy_attributes(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return false;
  // A work file that is a symbolic link writes into a file that is not the
  // run's: its owner and permissions stay as they are (chown and chmod would
  // follow the link, to /dev/full say).
  struct stat link;
  if (::lstat(to.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return false;
  // Owner first: changing it may clear the set-id bits that chmod then restores.
  // Only root may give a file away; for anyone else a refusal is expected.
  (void)::chown(to.c_str(), st.st_uid, st.st_gid);
  return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool PosixPlatform::sync_directory(const std::string& file) {
  const int fd = ::open(directory_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string PosixPlatform::today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

}  // namespace quivant
