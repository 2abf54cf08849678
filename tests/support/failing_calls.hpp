#pragma once
// A child process in which chosen system calls fail with a chosen errno, as a
// file system or kernel that answers so would make them fail: a seccomp
// filter, which stays with the child. Linux only.

#ifdef __linux__

#include <functional>
#include <optional>
#include <vector>

namespace quivant::testing {

struct FailingCall {
  long number;  // __NR_...
  int error;    // the errno it gives
};

// Runs `body` in a child process in which `calls` fail, and gives its exit
// code: what `body` returned, or 128 + the signal that ended it. With
// `own_processes`, the child sees only itself in /proc (a PID and a mount
// namespace of its own), so that nothing running on the machine reaches
// what it does. nullopt when the system gives no such child (no seccomp
// under an emulator, no namespaces without root).
std::optional<int> exit_code_with_failing_calls(const std::vector<FailingCall>& calls, const std::function<int()>& body,
                                                bool own_processes = false);

}  // namespace quivant::testing

#endif
