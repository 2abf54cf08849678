// The memory this process may take, read from fake /proc and cgroup trees
// in a temporary directory.

#include "platform/posix_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Mount lines as a systemd machine writes them.
const std::string kUnifiedMount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// The hierarchies are mounted apart here: v2 at /sys/fs/cgroup/unified and the v1 memory
// controller at /sys/fs/cgroup/memory, both below a plain tmpfs. A reader has to pick the mount by
// its file system type and, for v1, by the memory option; the root, tmpfs and cpu,cpuacct lines
// are there to be passed over.
const std::string kHybridMounts =
    "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "32 23 0:29 / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:9 - tmpfs tmpfs ro,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:10 - cgroup2 cgroup2 rw,nsdelegate\n"
    "34 32 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:14 - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup rw,memory\n";
// The process sits at a different path in each hierarchy: /process_api/5bf8206b for v1 memory and
// /user.slice for v2, the line that starts with 0::. Joining one line's path to the other's mount
// names directories that the cases below do not write, so a mix-up shows as a wrong figure.
const std::string kHybridCgroup =
    "9:name=systemd:/\n"
    "4:memory:/process_api/5bf8206b\n"
    "2:cpu,cpuacct:/\n"
    "0::/user.slice\n";

// cgroup v1's "no limit".
const std::string kV1NoLimit = "9223372036854771712\n";

// Paths are given absolute, as the process would see them; write_tree moves them under the
// temporary directory.
struct FakeFile {
  std::string path;  // under the fake root
  std::string text;
};

// Writes `files` under `root`, with their directories.
void write_tree(const fs::path& root, const std::vector<FakeFile>& files) {
  for (const FakeFile& f : files) {
    // relative_path() drops the leading slash. Without it, operator/ would let the absolute
    // right-hand path replace `root`, and the test would write to the machine's real /proc and
    // /sys.
    const fs::path full = root / fs::path(f.path).relative_path();
    // Directories that already exist are no error, so several files can share a cgroup directory
    // and one root can be filled by more than one call.
    fs::create_directories(full.parent_path());
    write_file(full.string(), f.text);
  }
}

// The sources of a fake tree: /proc files and cgroup mounts under `dir`.
MemorySources fake_sources(const TempDir& dir) {
  // Nothing is read or checked here. A file that the test has not written is simply absent when
  // the sources are used.
  MemorySources sources;
  sources.self_cgroup = dir.file("proc/self/cgroup");
  sources.mountinfo = dir.file("proc/self/mountinfo");
  sources.meminfo = dir.file("proc/meminfo");
  sources.status = dir.file("proc/self/status");
  // Mount points in mountinfo are absolute, so they are looked up below this prefix:
  // /sys/fs/cgroup becomes sys/fs/cgroup inside the temporary directory.
  sources.root = dir.path().string();
  return sources;
}

// Tells whether the test process runs without a soft limit on address space and data. A getrlimit
// that fails counts as bounded, which leads the caller to its weaker check instead of a false
// failure.
bool process_limits_unbounded() {
  struct rlimit as {}, data {};
  return ::getrlimit(RLIMIT_AS, &as) == 0 && ::getrlimit(RLIMIT_DATA, &data) == 0 && as.rlim_cur == RLIM_INFINITY &&
         data.rlim_cur == RLIM_INFINITY;
}

// Room at one cgroup is its limit less its use, where inactive page cache is not counted as use,
// and it stops at 0. The least room among the process's cgroup, its ancestors up to the mount and
// both hierarchies is the answer. Page cache: 48,000,000 - (47,900,000 - 40,000,000) = 40,100,000.
// With /a and /a/b both limited, the parent's 90,000,000 - 70,000,000 = 20,000,000 is less than
// the child's 50,000,000, so the parent decides.
TEST(CgroupMemoryHeadroom, FakeTrees) {
  static const struct {
    const char* name;
    std::string self_cgroup;
    // The fourth field is the mount's root within its hierarchy. It is taken off the front of the
    // process's path before the mount point is put there: /docker/abc/app on a mount rooted at
    // /docker/abc is read at /sys/fs/cgroup/memory/app. The cut has to fall at a slash, so
    // /docker/abcdef/app does not lie under that root.
    std::string mountinfo;
    // What is left out matters too: a cgroup without a memory.stat gets no allowance for inactive
    // pages. In v1, total_inactive_file goes before inactive_file when both are present:
    // 200,000,000 - (150,000,000 - 20,000,000) = 70,000,000, where the plain line's 1000 would
    // give 50,001,000.
    std::vector<FakeFile> files;
    // std::nullopt says that no limit applies, which differs from 0, a limit already used up. Both
    // "max" in v2 and the huge v1 figure have to end as std::nullopt when nothing else limits the
    // process.
    std::optional<std::int64_t> headroom;
  } cases[] = {
      {"v2, limit on the process's own cgroup",
       "0::/user.slice/user-1000.slice/session-2.scope\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/memory.stat", "anon 900000000\ninactive_file 800000000\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "500000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.current", "400000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max", "100000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.current", "30000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.stat",
         "anon 29000000\nfile 1000000\nactive_file 1000000\ninactive_file 0\n"}},
       70000000},
      {"v2, limit on an ancestor only: the siblings' use counts",
       "0::/user.slice/user-1000.slice/session-2.scope\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "80000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.current", "50000000\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/memory.stat", "inactive_file 0\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.current", "1000000\n"}},
       30000000},
      {"v2, a long-lived cgroup full of page cache: its inactive pages are room",
       "0::/system.slice/board.service\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/system.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/system.slice/board.service/memory.max", "48000000\n"},
        {"/sys/fs/cgroup/system.slice/board.service/memory.current", "47900000\n"},
        {"/sys/fs/cgroup/system.slice/board.service/memory.stat",
         "anon 5000000\nfile 42900000\nactive_file 2900000\ninactive_file 40000000\n"}},
       40100000},
      {"v2, both the cgroup and an ancestor limited: the lesser room",
       "0::/a/b\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/a/memory.max", "90000000\n"},
        {"/sys/fs/cgroup/a/memory.current", "70000000\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "60000000\n"},
        {"/sys/fs/cgroup/a/b/memory.current", "10000000\n"}},
       20000000},
      {"v2, used beyond the limit: no room, not less",
       "0::/a\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/a/memory.max", "1000000\n"}, {"/sys/fs/cgroup/a/memory.current", "3000000\n"}},
       0},
      {"v1 in a container: the mount's root is the container's cgroup",
       "11:blkio:/docker/abc/app\n4:memory:/docker/abc/app\n",
       "1190 1180 0:120 / / rw,relatime - overlay overlay rw\n"
       "1199 1190 0:33 /docker/abc /sys/fs/cgroup/memory ro,nosuid,nodev,noexec,relatime master:15 - cgroup cgroup "
       "rw,memory\n"
       "1200 1190 0:36 /docker/abc /sys/fs/cgroup/blkio ro,nosuid,nodev,noexec,relatime master:18 - cgroup cgroup "
       "rw,blkio\n",
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "200000000\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "150000000\n"},
        {"/sys/fs/cgroup/memory/memory.stat", "inactive_file 1000\ntotal_inactive_file 20000000\n"},
        {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/app/memory.usage_in_bytes", "5000000\n"},
        // Where the path would lead if the mount's root were left out.
        {"/sys/fs/cgroup/memory/docker/abc/app/memory.limit_in_bytes", "1000\n"},
        {"/sys/fs/cgroup/blkio/memory.limit_in_bytes", "1000\n"}},
       70000000},
      {"hybrid, limit on the v1 memory controller only",
       kHybridCgroup,
       kHybridMounts,
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "3179057152\n"},
        {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.limit_in_bytes", "60000000\n"},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.usage_in_bytes", "10000000\n"},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.stat", "cache 2000000\ninactive_file 2000000\n"},
        {"/sys/fs/cgroup/unified/user.slice/memory.current", "10000000\n"}},
       52000000},
      {"hybrid, a v2 limit too: the lesser room",
       kHybridCgroup,
       kHybridMounts,
       {{"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.limit_in_bytes", "60000000\n"},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.usage_in_bytes", "10000000\n"},
        {"/sys/fs/cgroup/unified/user.slice/memory.max", "40000000\n"},
        {"/sys/fs/cgroup/unified/user.slice/memory.current", "5000000\n"}},
       35000000},
      {"a mount point written with an escaped space",
       "0::/a\n",
       "30 24 0:26 / /srv/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n",
       {{"/srv/cgroup v2/a/memory.max", "9000000\n"}, {"/srv/cgroup v2/a/memory.current", "1000000\n"}},
       8000000},
      {"no limits anywhere: v2",
       "0::/user.slice\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "500000000\n"}},
       std::nullopt},
      {"no limits anywhere: hybrid",
       kHybridCgroup,
       kHybridMounts,
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.limit_in_bytes", kV1NoLimit},
        {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.usage_in_bytes", "10000000\n"}},
       std::nullopt},
      {"a limit on a cgroup the process is not in",
       "0::/a\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/b/memory.max", "1000\n"}, {"/sys/fs/cgroup/a/b/memory.max", "1000\n"}},
       std::nullopt},
      {"a cgroup outside the mount's root is not guessed at",
       "0::/../sibling\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/sibling/memory.max", "1000\n"}},
       std::nullopt},
      {"a cgroup outside the mount's root is not looked for beside it",
       "0::/../sibling\n",
       kUnifiedMount,
       {{"/sys/fs/cgroup/memory.max", "max\n"},
        {"/sys/fs/sibling/memory.max", "1000\n"},
        {"/sys/fs/memory.max", "1000\n"}},
       std::nullopt},
      {"a cgroup whose path only begins with the mount root's name is not under it",
       "4:memory:/docker/abcdef/app\n",
       "1199 1190 0:33 /docker/abc /sys/fs/cgroup/memory ro,nosuid,nodev,noexec,relatime master:15 - cgroup cgroup "
       "rw,memory\n",
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "200000000\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "150000000\n"},
        {"/sys/fs/cgroup/memory/def/app/memory.limit_in_bytes", "1000\n"},
        {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", "1000\n"}},
       std::nullopt},
      {"no cgroup files at all", "", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that limits written for one cannot bound the next.
    TempDir dir;
    write_tree(dir.path(), c.files);
    // Both files are written even when their text is empty, so the last case reads empty files,
    // not missing ones.
    write_tree(dir.path(), {{"/proc/self/cgroup", c.self_cgroup}, {"/proc/self/mountinfo", c.mountinfo}});
    EXPECT_EQ(cgroup_memory_headroom(fake_sources(dir)), c.headroom);
  }
}

// The result is the least of the system's available memory, the cgroup's room and the largest
// 32-bit signed count.
TEST(PosixFreeMemory, FakeTrees) {
  // 2,147,483,647 bytes. A MemAvailable of 20,000,000 kB is 20,480,000,000 bytes and is cut down
  // to this; so is the case where no source gives a bound, which must not come out as 0.
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  const std::string v2_limit = "0::/a\n";
  static const struct {
    const char* name;
    std::string meminfo;
    std::string self_cgroup;
    std::vector<FakeFile> cgroup_files;
    // In bytes, while meminfo counts in units of 1024: 50000 kB is 51,200,000, below the cgroup's
    // 900,000,000. MemFree is larger in that case and must not be the figure used.
    std::int64_t free;
  } cases[] = {
      {"the system has less than the cgroup allows",
       "MemTotal: 4000000 kB\nMemFree: 100000 kB\nMemAvailable:   50000 kB\n",
       v2_limit,
       {{"/sys/fs/cgroup/a/memory.max", "900000000\n"}},
       50000 * 1024},
      {"the cgroup allows less than the system has",
       "MemAvailable: 20000000 kB\n",
       v2_limit,
       {{"/sys/fs/cgroup/a/memory.max", "48000000\n"}, {"/sys/fs/cgroup/a/memory.current", "8000000\n"}},
       40000000},
      {"the cgroup is full", "MemAvailable: 20000000 kB\n", v2_limit,
       {{"/sys/fs/cgroup/a/memory.max", "48000000\n"}, {"/sys/fs/cgroup/a/memory.current", "49000000\n"}}, 0},
      {"more than 2 GiB is 2 GiB less one byte", "MemAvailable: 20000000 kB\n", v2_limit, {}, kMost},
      {"nothing known bounds it", "", "", {}, kMost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_tree(dir.path(), c.cgroup_files);
    // The mount table is the same for all cases. Where `self_cgroup` is empty it leads nowhere,
    // since no path of the process can be joined to it.
    write_tree(dir.path(), {{"/proc/meminfo", c.meminfo},
                            {"/proc/self/status", "Name:\tquivant\nVmSize:\t  100000 kB\nVmData:\t   20000 kB\n"},
                            {"/proc/self/cgroup", c.self_cgroup},
                            {"/proc/self/mountinfo", kUnifiedMount}});
    const std::int64_t free = posix_free_memory(fake_sources(dir));
    // The process's own resource limits still apply on top of the fake tree.
    if (process_limits_unbounded()) {
      // With both limits infinite the fake tree alone decides, so the exact figure can be asked
      // for.
      EXPECT_EQ(free, c.free);
    } else {
      EXPECT_GE(free, 0);
      // A resource limit of the test process can lower the result but not raise it, so the table's
      // figure still holds as an upper bound.
      EXPECT_LE(free, c.free);
    }
  }
}

// A board whose cgroup may hold 48,000,000 bytes, on this machine's hybrid
// layout: 3,000,000 records cannot be sorted in it.
TEST(PosixFreeMemory, A48MegabyteCgroupCannotSortThreeMillionRecords) {
  TempDir dir;
  // MemAvailable is over 23 GB here. If the cgroup's limit were missed, the figure would be cut to
  // 2,147,483,647 and the capacity would be 134,217,711 records, far beyond the bounds checked
  // below.
  write_tree(dir.path(),
             {{"/proc/meminfo", "MemTotal:       24680648 kB\nMemFree:        20422064 kB\n"
                                "MemAvailable:   22834884 kB\n"},
              {"/proc/self/status", "VmSize:\t   10000 kB\nVmData:\t    2000 kB\n"},
              {"/proc/self/cgroup", kHybridCgroup},
              {"/proc/self/mountinfo", kHybridMounts},
              {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1NoLimit},
              {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "3179057152\n"},
              {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", kV1NoLimit},
              {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.limit_in_bytes", "48000000\n"},
              {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.usage_in_bytes", "6897664\n"},
              {"/sys/fs/cgroup/memory/process_api/5bf8206b/memory.stat",
               "cache 421888\nrss 6475776\ninactive_file 421888\ntotal_inactive_file 421888\n"}});
  const std::int64_t free = posix_free_memory(fake_sources(dir));
  // The capacity the run prints and holds the database against.
  const std::int64_t capacity = (free - 256) / 16;
  // 48,000,000 - 6,897,664 + 421,888 = 41,524,224 bytes. This is an upper bound and not an
  // equality because the test process's own resource limits may lower the result.
  EXPECT_LE(free, 48000000 - 6897664 + 421888);
  // From 41,524,224 bytes the capacity is (41,524,224 - 256) / 16 = 2,595,248 records. Three
  // million would need 48,000,256 bytes, more than the whole limit.
  EXPECT_LT(capacity, 2600000);
  // The upper bounds would also pass with no memory found at all; this one rules that out.
  EXPECT_GT(capacity, 0);
}

}  // namespace
}  // namespace quivant::testing
