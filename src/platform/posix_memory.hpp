#pragma once
// How much memory this process may still take on Linux: what the system has
// available, what the process's resource limits leave, and what the memory
// limits of its cgroup and every ancestor cgroup leave.

#include <cstdint>
#include <optional>
#include <string>

namespace quivant {

// The places the figures are read from. The defaults are the running
// process's own; tests point them at a fake tree in a temporary directory.
struct MemorySources {
  // "hierarchy:controllers:path" lines naming the process's cgroups.
  std::string self_cgroup = "/proc/self/cgroup";
  // The mounts: which cgroup hierarchy is mounted where, and which of its
  // cgroups is the top of that mount.
  std::string mountinfo = "/proc/self/mountinfo";
  // "MemAvailable:" of the system.
  std::string meminfo = "/proc/meminfo";
  // "VmSize:" and "VmData:", set against RLIMIT_AS and RLIMIT_DATA.
  std::string status = "/proc/self/status";
  // Put before every mount point named in `mountinfo`: empty for the real
  // file system.
  std::string root;
};

// The bytes the process may still take before a cgroup memory limit stops
// it (the kernel's OOM killer ends it rather than failing an allocation),
// never negative: the least, over the process's own cgroup and each
// ancestor up to the top of the mount it is seen through, of
//   limit - (usage - inactive file pages).
// Usage counts the page cache, which the kernel drops before it kills; the
// inactive share of it is taken as free. Both cgroup v2 (memory.max,
// memory.current, inactive_file) and the v1 memory controller
// (memory.limit_in_bytes, memory.usage_in_bytes, total_inactive_file) are
// read; on a hybrid machine the lesser counts. A cgroup without a limit
// ("max", or v1's huge number near 2^63) does not bound. nullopt when no
// limit applies at all, or nothing can be read.
std::optional<std::int64_t> cgroup_memory_headroom(const MemorySources& sources = {});

// Free memory of this process in bytes: the least of MemAvailable, the
// headroom under RLIMIT_AS and RLIMIT_DATA, and cgroup_memory_headroom(),
// clamped to 0 ... 2147483647 (2147483647 also when nothing bounds it).
// The resource limits are always the process's own.
std::int32_t posix_free_memory(const MemorySources& sources = {});

}  // namespace quivant
