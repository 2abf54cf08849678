// The real platform's process matters: its start and end (the standard
// descriptors, the signals), the interrupt flag, the CPUs, the environment,
// the memory and the clock. Files and names are in posix_platform.cpp.

#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/posix_files.hpp"
#include "platform/posix_memory.hpp"
#include "platform/posix_platform.hpp"

namespace quivant {
namespace {

std::string program_path(int argc, char** argv) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argc > 0 ? argv[0] : "quivant";
}

// Set by the handler of SIGINT and SIGTERM. A signal handler can reach only
// what is static; this flag is the one piece of such state, and the
// platform hands it out read-only.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void on_interrupt(int) { interrupt_requested.store(true, std::memory_order_relaxed); }

// A closed standard descriptor would be handed to the first file the run
// opens: console lines would then land in the database.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) {
  open_standard_descriptors();
  console_ = make_posix_text_file(STDOUT_FILENO, "standard output", false, true);
  standard_error_ = make_posix_text_file(STDERR_FILENO, "standard error", false, true);
  parameters_.push_back(program_path(argc, argv));
  for (int i = 1; i < argc; ++i) parameters_.emplace_back(argv[i]);

  // A closed console (a pipe whose reader went, a hung-up terminal) is no
  // reason to stop: its writes fail and the run goes on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
  ::sigaction(SIGHUP, &ignore, &saved_hangup_);
  // A write past a file-size limit then fails with EFBIG, which names its
  // file (error 101), instead of killing the run half way.
  ::sigaction(SIGXFSZ, &ignore, &saved_file_size_);
  // An interrupt ends the run at the next record, as a stop.
  struct sigaction stop {};
  stop.sa_handler = on_interrupt;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, &saved_interrupt_);
  ::sigaction(SIGTERM, &stop, &saved_terminate_);
}

namespace {

std::optional<FileId> descriptor_id(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileId> PosixPlatform::console_id() { return descriptor_id(STDOUT_FILENO); }
std::optional<FileId> PosixPlatform::standard_error_id() { return descriptor_id(STDERR_FILENO); }

PosixPlatform::~PosixPlatform() {
  (void)console_->flush();
  ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
  ::sigaction(SIGHUP, &saved_hangup_, nullptr);
  ::sigaction(SIGXFSZ, &saved_file_size_, nullptr);
  ::sigaction(SIGINT, &saved_interrupt_, nullptr);
  ::sigaction(SIGTERM, &saved_terminate_, nullptr);
}

const std::atomic<bool>& PosixPlatform::interrupted() { return interrupt_requested; }

unsigned PosixPlatform::cpu_count() {
#ifdef __linux__
  // The CPUs this process may run on: taskset and cgroups narrow them.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::optional<std::string> PosixPlatform::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}


std::int32_t PosixPlatform::free_heap() { return posix_free_memory(); }

std::string PosixPlatform::today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string PosixPlatform::local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  return buf;
}

}  // namespace quivant
