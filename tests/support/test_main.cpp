// The tests' main. On Linux, where it may (as root), it runs the tests in a
// PID namespace of their own with a /proc of their own: the program's
// running-board and writer checks, which look at every process of the
// machine, then see only the processes that the tests make, and no board
// or writer of the host can change a test's outcome.

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#ifdef __linux__
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace {

#ifdef __linux__

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

pid_t first = -1;
void pass_on(int signal) {
  if (first > 0) ::kill(first, SIGKILL);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Returns in the process that runs the tests: this one, where no namespace
// can be had, else the second process of a new one.
void isolate(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests") ||
        std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test"))
      return;
  if (::geteuid() != 0) return;
  if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return;  // a container that allows none
  first = ::fork();
  if (first < 0) return;
  if (first == 0) {
    // The first process of the namespace mounts its /proc, starts the
    // tests as its child and reaps every process they leave to it, ending
    // with their exit code (and so everything in the namespace).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      std::fprintf(stderr, "tests: cannot mount a /proc of their own: %s\n", std::strerror(errno));
      ::_exit(1);
    }
    const pid_t tests = ::fork();
    if (tests < 0) ::_exit(1);
    if (tests == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      return;
    }
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, 0);
      if (ended == tests) ::_exit(exit_code(status));
      if (ended < 0 && errno != EINTR) ::_exit(1);
    }
  }
  // The process outside waits for the namespace to end, and ends it with
  // itself (a CTest timeout).
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, pass_on);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  std::exit(exit_code(status));
}

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef __linux__
  isolate(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
