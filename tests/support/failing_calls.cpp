/*
 * Forks a child, installs a seccomp filter in it and runs the body there. With own_processes
 * another process sits between the two, so the exit code is handed up through wait_for twice. A
 * failed set-up travels as kNoChild, which becomes nullopt at the end.
 */
#include "support/failing_calls.hpp"

#ifdef __linux__

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quivant::testing {
namespace {

// The exit code of a child that could not be set up.
constexpr int kNoChild = 125;

bool install_filter(const std::vector<FailingCall>& calls) {
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  // Two instructions per call: a match goes on to the errno return, anything else skips that one
  // instruction to the next test.
  for (const FailingCall& call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call.number), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(call.error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNoChild;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return kNoChild;
  return code_of(status);
}

// In the child: the namespaces, then the filter, then the body.
[[noreturn]] void child(const std::vector<FailingCall>& calls, const std::function<int()>& body, bool own_processes) {
  if (own_processes) {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kNoChild);
    // The first child in the new PID namespace is its process 1.
    const pid_t inner = ::fork();
    if (inner < 0) ::_exit(kNoChild);
    // unshare moves only later children into the new PID namespace, so this process just relays
    // the code.
    if (inner > 0) ::_exit(wait_for(inner));
    // Made private first, or the new /proc could spread to the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      ::_exit(kNoChild);
  }
  // Last, since a listed call may be one the set-up needs.
  if (!install_filter(calls)) ::_exit(kNoChild);
  ::_exit(body());
}

}  // namespace

std::optional<int> exit_code_with_failing_calls(const std::vector<FailingCall>& calls, const std::function<int()>& body,
                                                bool own_processes) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) child(calls, body, own_processes);
  const int code = wait_for(pid);
  // The body must not return 125 itself: it would read as no child.
  if (code == kNoChild) return std::nullopt;
  return code;
}

}  // namespace quivant::testing

#endif
