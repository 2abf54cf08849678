// The tests' main. On Linux, where it may (as root), it runs the tests in a
// PID namespace of their own with a /proc of their own: the program's
// running-board and writer checks, which look at every process of the
// machine, then see only the processes that the tests make, and no board
// or writer of the host can change a test's outcome. Where the namespace or
// its /proc cannot be had, the tests run as they are.

#include <gtest/gtest.h>

#include <string_view>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace {

#ifdef __linux__

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  return exit_code(status);
}

pid_t outer = -1;
void end_all(int signal) {
  if (outer > 0) ::kill(outer, SIGKILL);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The first process of the namespace: its /proc, then the tests as its
// child; it reaps every process they leave to it and ends with their exit
// code (and so ends everything in the namespace). `ready` hears that the
// /proc is there. Returns in the tests' process only.
void first_of_namespace(int ready) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
      ::write(ready, "k", 1) != 1)
    ::_exit(0);
  const pid_t tests = ::fork();
  if (tests < 0) ::_exit(1);
  ::close(ready);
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

// Returns in the process that runs the tests: this one where no namespace
// can be had, else one in a new namespace.
void isolate(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests") ||
        std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test"))
      return;
  if (::geteuid() != 0) return;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  // This process stays out of the namespace, so that it can still run the
  // tests itself when the namespace fails: a child makes it.
  outer = ::fork();
  if (outer < 0) return;
  if (outer == 0) {
    ::close(ready[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(0);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(0);
    if (first == 0) {
      first_of_namespace(ready[1]);
      return;
    }
    ::close(ready[1]);
    ::_exit(wait_for(first));
  }
  ::close(ready[1]);
  char mounted = 0;
  ssize_t n;
  while ((n = ::read(ready[0], &mounted, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (n != 1) {
    (void)wait_for(outer);
    return;
  }
  // A CTest timeout ends the namespace with this process.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, end_all);
  std::exit(wait_for(outer));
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
