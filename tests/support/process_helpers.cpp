/*
 * Runs a program in a forked child, its output piped or discarded, and follows it by polling.
 * fill() does the reading from the pipe: the waiting calls repeat it up to a steady-clock
 * deadline, and it closes out_fd_ when the output ends. Once stop() or reap() has collected the
 * child, reaped_ is set and status_ holds what the exit code is made from.
 */
#ifndef _WIN32

#include "support/process_helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace quivant::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Zero, not a negative, once the deadline has passed: poll() takes a negative timeout as wait
// forever.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A child ended by SIGKILL (9) gives 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Child::Child(const std::filesystem::path& dir, const std::vector<std::string>& argv, Output output,
             const std::function<void()>& before_exec) {
  if (argv.empty()) throw std::invalid_argument("no program");
  int fds[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of programs started later, where a stray write end
  // would hold back the end of the output. The dup2 copies below don't inherit the flag.
  if (output == Output::pipe && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork.
  const std::string where = dir.string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = fds[1];
    if (output == Output::null) out = ::open("/dev/null", O_WRONLY);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // copied from the test.
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    // The test's own dispositions are not the program's.
    ::signal(SIGPIPE, SIG_DFL);
    if (before_exec) before_exec();
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The parent gives up its write end, or read() would never return 0 and the output would never
  // end.
  if (output == Output::pipe) {
    ::close(fds[1]);
    out_fd_ = fds[0];
  }
}

Child::~Child() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool Child::fill(int wait_ms) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0) return errno == EINTR;
  // Nothing came in time, but the output is still open: true means not ended, not that bytes
  // arrived.
  if (ready == 0) return true;
  char buf[65536];
  const ssize_t n = ::read(out_fd_, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    ::close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool Child::read_until(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t searched = 0;
  for (;;) {
    // Steps back by the text's length, as the text may straddle two reads: with 100 bytes searched
    // and a text of 5, the search resumes at 95.
    const std::size_t from = searched >= text.size() ? searched - text.size() : 0;
    if (output_.find(text, from) != std::string::npos) return true;
    searched = output_.size();
    if (Clock::now() >= deadline || !fill(ms_left(deadline))) return output_.find(text, from) != std::string::npos;
  }
}

void Child::read_available() {
  for (;;) {
    const std::size_t before = output_.size();
    // fill(0) also returns true on an empty pipe, so an unchanged size is what ends the loop.
    if (!fill(0) || output_.size() == before) return;
  }
}

void Child::signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

bool Child::stop() {
  if (reaped_) return false;
  ::kill(pid_, SIGSTOP);
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WUNTRACED);
    if (got < 0 && errno == EINTR) continue;
    if (got == pid_ && WIFSTOPPED(status)) return true;
    // It ended instead, and this wait has collected it, so the status is kept for reap(), which
    // could not wait for it again.
    if (got == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return false;
  }
}

void Child::resume() {
  if (!reaped_) ::kill(pid_, SIGCONT);
}

int Child::reap(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      if (WIFSTOPPED(status)) continue;
      reaped_ = true;
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return exit_code(status_);
}

int Child::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && fill(ms_left(deadline))) {
  }
  if (out_fd_ >= 0) {  // the output never ended
    ::kill(pid_, SIGKILL);
    reap(timeout);
    return -1;
  }
  // The extra second leaves the child time to exit when its output ended just before the deadline.
  return reap(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) + 1s);
}

std::vector<int> Child::finish_all(const std::vector<Child*>& children, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Built anew each round, as fill() sets out_fd_ to -1 when an output ends. Reading the pipes
    // together keeps one child from blocking on a full pipe while another is waited for.
    std::vector<pollfd> open;
    for (Child* c : children)
      if (c->out_fd_ >= 0) open.push_back(pollfd{c->out_fd_, POLLIN, 0});
    if (open.empty() || Clock::now() >= deadline) break;
    if (::poll(open.data(), open.size(), ms_left(deadline)) <= 0) continue;
    for (Child* c : children)
      for (const pollfd& p : open)
        if (p.fd == c->out_fd_ && p.revents != 0) c->fill(0);
  }
  std::vector<int> codes;
  for (Child* c : children)
    codes.push_back(c->finish(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) + 1s));
  return codes;
}

std::vector<std::string> quivant_argv(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUIVANT_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::string bytes_of_file(const std::filesystem::path& file) {
  std::string bytes;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::uint64_t inode_of(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

int mode_of(const std::filesystem::path& file) {
  struct stat st {};
  // The mask drops the file type but keeps the setuid, setgid and sticky bits.
  return ::lstat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace quivant::testing

#endif  // _WIN32
