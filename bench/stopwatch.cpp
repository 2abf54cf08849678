// stopwatch TIMES PROGRAM [ARGUMENT...]
//
// Runs PROGRAM and, once it has ended, writes one line to the file TIMES:
// "<wall> <user> <system>", the seconds from just before the program was
// started to just after it ended (monotonic clock), and the user and system
// CPU time it and its children used. The clock thus leaves out the shell's
// own start-up of the command, which a timer in the benchmark script would
// count, and weighs the same on every program it times.
//
// Exits with the program's exit code (128 + the signal if it was killed),
// 127 if it could not be started, 2 on a usage error or when TIMES cannot be
// written. Standard input, output and error are the program's own. POSIX
// only, like the benchmark.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace quivant {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s times-file program [argument...]\n", argv[0]);
    return 2;
  }
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 127;
  }
  if (pid == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::FILE* times = std::fopen(argv[1], "w");
  if (times == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(times, "%.6f %.6f %.6f\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime));
  if (std::fclose(times) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace
}  // namespace quivant

int main(int argc, char** argv) { return quivant::run(argc, argv); }
