// timeline PROGRAM [ARGUMENT...]
//
// Runs PROGRAM with its standard output on a pipe and writes each of its
// lines to standard output as "<seconds> <line>": the monotonic time, since
// just before the program was started, at which the line's end arrived.
// Carriage returns are dropped; a last line without a line end is stamped
// when the pipe closes. The last output line is "<seconds> @exit <code>",
// stamped once the program has ended.
//
// Exits with the program's exit code (128 + the signal if it was killed),
// 127 if it could not be started, 2 on a usage error. Standard error and
// standard input are the program's own. POSIX only, like the benchmark.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace quivant {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void stamp(double seconds, std::string_view line) {
  std::printf("%.6f %.*s\n", seconds, static_cast<int>(line.size()), line.data());
}

[[noreturn]] void exec_child(int write_end, int read_end, char** argv) {
  ::dup2(write_end, STDOUT_FILENO);
  ::close(write_end);
  ::close(read_end);
  ::execvp(argv[0], argv);
  std::perror(argv[0]);
  std::_Exit(127);
}

// Copies the pipe to standard output line by line, stamping each line end
// with the time of the read that brought it.
void stamp_lines(int read_end, Clock::time_point start) {
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(read_end, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const double now = seconds_since(start);
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
      if (c == '\n') {
        stamp(now, line);
        line.clear();
      } else if (c != '\r') {
        line += c;
      }
    }
  }
  if (!line.empty()) stamp(seconds_since(start), line);
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s program [argument...]\n", argv[0]);
    return 2;
  }
  int ends[2];
  if (::pipe(ends) != 0) {
    std::perror("pipe");
    return 127;
  }
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 127;
  }
  if (pid == 0) exec_child(ends[1], ends[0], argv + 1);
  ::close(ends[1]);
  stamp_lines(ends[0], start);
  ::close(ends[0]);
  const int code = wait_for_exit(pid);
  std::printf("%.6f @exit %d\n", seconds_since(start), code);
  return code;
}

}  // namespace
}  // namespace quivant

int main(int argc, char** argv) { return quivant::run(argc, argv); }
