// The writer check: each descriptor known by its fdinfo, the mount it was
// opened through by the process's mountinfo, never by a look at the file
// itself. First on made-up text and /proc trees, then on real processes.

#include "platform/posix_writers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_proc.hpp"
#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

TEST(Fdinfo, GivesTheFlagsTheMountAndTheInode) {
  EXPECT_EQ(parse_fdinfo("pos:\t0\nflags:\t0102001\nmnt_id:\t28\nino:\t10952747\n"),
            (DescriptorInfo{28, 10952747, 0102001}));
  // A lock and a notifier's watch follow; the inode number may be 64 bits.
  EXPECT_EQ(parse_fdinfo("pos:\t4096\nflags:\t02100002\nmnt_id:\t1033\nino:\t18446744073709551615\n"
                         "lock:\t1: FLOCK  ADVISORY  WRITE 77 fe:00:12 0 EOF\n"
                         "inotify wd:1 ino:5 sdev:fe00000 mask:fff ignored_mask:0\n"),
            (DescriptorInfo{1033, 18446744073709551615u, 02100002}));
  EXPECT_EQ(parse_fdinfo("flags: 01\nmnt_id: 3\nino: 4"), (DescriptorInfo{3, 4, 01}));
  // Kernels before 5.14 give no inode number: nothing is known.
  EXPECT_EQ(parse_fdinfo("pos:\t0\nflags:\t0100002\nmnt_id:\t28\n"), std::nullopt);
  EXPECT_EQ(parse_fdinfo("pos:\t0\nflags:\t0100008\nmnt_id:\t28\nino:\t12\n"), std::nullopt);  // no octal
  EXPECT_EQ(parse_fdinfo("pos:\t0\nflags:\t02\nmnt_id:\t28\nino:\t12abc\n"), std::nullopt);
  EXPECT_EQ(parse_fdinfo(""), std::nullopt);
}

TEST(Mountinfo, GivesTheDeviceOfAMountAsStatGivesIt) {
  const std::string mountinfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "95 28 259:1048575 /srv/wp /var/ax25/fbb rw,relatime shared:5 - xfs /dev/nvme0n1p1 rw\n"
      "96 95 4095:7 / /mnt/x rw master:2 - ext4 /dev/x rw\n"
      "97 28 garbage / /mnt/y rw - ext4 /dev/y rw\n"
      "98 28 0:77";
  EXPECT_EQ(mount_device(mountinfo, 28), std::uint64_t{65024});  // 254:0, the old 16-bit encoding
  EXPECT_EQ(mount_device(mountinfo, 95), static_cast<std::uint64_t>(makedev(259, 1048575)));
  EXPECT_EQ(mount_device(mountinfo, 96), static_cast<std::uint64_t>(makedev(4095, 7)));
  EXPECT_EQ(mount_device(mountinfo, 98), static_cast<std::uint64_t>(makedev(0, 77)));
  EXPECT_EQ(mount_device(mountinfo, 97), std::nullopt);
  EXPECT_EQ(mount_device(mountinfo, 1), std::nullopt);  // only a parent
  EXPECT_EQ(mount_device(mountinfo, 2), std::nullopt);
  EXPECT_EQ(mount_device("", 28), std::nullopt);
}

// A made-up /proc: processes with descriptors, each with its own
// mountinfo. Their ids lie above the highest a system gives (4194304), so
// none is the test's own, which the check passes over.
class FakeProc : public ::testing::Test {
 protected:
  struct Descriptor {
    int fd;
    unsigned long flags;
    int mount;
    std::uint64_t inode;
    fs::path file = {};  // what /proc/PID/fd/FD leads to, if anything
  };
  void process(long pid, const std::string& comm, const std::vector<Descriptor>& fds,
               const std::map<int, std::string>& mounts) {
    const fs::path p = proc() / std::to_string(pid);
    fs::create_directories(p / "fdinfo");
    fs::create_directories(p / "fd");
    write_file((p / "comm").string(), comm + "\n");
    for (const Descriptor& d : fds) {
      char octal[32];
      std::snprintf(octal, sizeof octal, "0%lo", d.flags);
      write_file((p / "fdinfo" / std::to_string(d.fd)).string(),
                 std::string("pos:\t0\nflags:\t") + octal + "\nmnt_id:\t" + std::to_string(d.mount) +
                     "\nino:\t" + std::to_string(d.inode) + "\n");
      // Every descriptor has its link, which leads where the file is, if
      // anywhere.
      fs::create_symlink(d.file.empty() ? fs::path("/nonexistent") : d.file, p / "fd" / std::to_string(d.fd));
    }
    std::string text;
    for (const auto& [id, device] : mounts) text += std::to_string(id) + " 1 " + device + " / /m rw - ext4 /dev/x rw\n";
    if (!mounts.empty()) write_file((p / "mountinfo").string(), text);
  }
  fs::path proc() const { return dir_.path() / "proc"; }
  std::optional<std::string> writer(unsigned threads) const {
    return other_writer_of(kDatabase, kDatabase.device, threads, "", proc().string());
  }

  static constexpr long kBase = 5000000;
  const FileId kDatabase{static_cast<std::uint64_t>(makedev(8, 1)), 4242};
  TempDir dir_;
};

// Where the database's directory folds case (FUSE FAT), a writer that named
// it in another spelling holds an inode of its own: it is known by the path
// of its descriptor, compared case-blind; nothing else is.
TEST_F(FakeProc, AWriterOfAnotherSpellingIsCaughtWhereTheDirectoryFoldsCase) {
  const std::map<int, std::string> mounts = {{40, "8:1"}};
  process(kBase + 10, "reader", {{3, O_RDONLY, 40, 7, "/mnt/fat/WP.SYS"}}, mounts);
  process(kBase + 20, "other", {{3, O_RDWR, 40, 8, "/mnt/fat/WP.DEL"}}, mounts);
  process(kBase + 30, "writer", {{3, O_RDWR, 40, 9, "/mnt/fat/Wp.Sys"}}, mounts);
  EXPECT_EQ(other_writer_of(kDatabase, kDatabase.device, 2, "", proc().string()), std::nullopt);
  EXPECT_EQ(other_writer_of(kDatabase, kDatabase.device, 2, "/mnt/fat/wp.sys", proc().string()),
            "process " + std::to_string(kBase + 30) + " (writer)");
}

TEST_F(FakeProc, TheLowestProcessWithTheFileOpenForWritingIsNamed) {
  const std::map<int, std::string> mounts = {{40, "8:1"}, {41, "8:2"}, {77, "8:1"}};
  fs::create_directories(proc() / "self");
  fs::create_directories(proc() / "sys");
  // A reader, a writer of another inode, a writer of the same inode number
  // on another device, a writer whose mounts cannot be read, one whose
  // kernel gives no inode number: none of them is a writer of the file.
  process(kBase + 10, "backup", {{3, O_RDONLY | 0100000, 40, 4242}}, mounts);
  process(kBase + 20, "other", {{4, O_RDWR, 40, 4243}, {5, O_WRONLY, 41, 4242}}, mounts);
  process(kBase + 30, "gone", {{3, O_RDWR, 40, 4242}}, {});
  fs::create_directories(proc() / std::to_string(kBase + 40) / "fdinfo");
  fs::create_directories(proc() / std::to_string(kBase + 40) / "fd");
  fs::create_symlink("/nonexistent", proc() / std::to_string(kBase + 40) / "fd" / "3");
  write_file((proc() / std::to_string(kBase + 40) / "fdinfo" / "3").string(), "pos:\t0\nflags:\t02\nmnt_id:\t40\n");
  EXPECT_EQ(writer(1), std::nullopt);
  EXPECT_EQ(writer(4), std::nullopt);

  // Many processes, three of which write to the file: appending through a
  // bind mount of its own (another mount id, the same device), and two
  // read-write. Whichever thread comes upon which, the lowest is named.
  for (long i = 100; i < 400; ++i) {
    std::vector<Descriptor> fds;
    for (int fd = 0; fd < 20; ++fd) fds.push_back({fd, O_RDWR, 40, static_cast<std::uint64_t>(1000 + fd)});
    if (i == 170) fds.push_back({20, O_WRONLY | O_APPEND, 77, 4242});
    if (i == 250 || i == 399) fds.push_back({21, O_RDWR, 40, 4242});
    std::string name = "p";
    name += std::to_string(i);
    process(kBase + i, i == 170 ? "xfbbd" : name, fds, mounts);
  }
  for (const unsigned threads : {1u, 2u, 4u, 16u})
    for (int round = 0; round < 5; ++round)
      EXPECT_EQ(writer(threads), "process " + std::to_string(kBase + 170) + " (xfbbd)") << threads;
  fs::remove_all(proc() / std::to_string(kBase + 170));
  EXPECT_EQ(writer(4), "process " + std::to_string(kBase + 250) + " (p250)");
  EXPECT_EQ(other_writer_of(kDatabase, kDatabase.device, 4, "", (dir_.path() / "nowhere").string()), std::nullopt);
}

// On btrfs a file's st_dev is its subvolume's, not the device mountinfo
// gives, and each subvolume numbers its inodes afresh. A descriptor that the
// kernel places on the database's file system with its inode number is then
// the database only if a stat says so; one on another file system is never
// looked at.
TEST_F(FakeProc, WhereTheFileSystemIsNotTheFilesDeviceAStatOfItsOwnDescriptorsDecides) {
  const fs::path db = dir_.path() / "WP.SYS", other = dir_.path() / "other";
  write_file(db.string(), "records");
  write_file(other.string(), "another subvolume's file");
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  const FileId file{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  const std::uint64_t file_system = makedev(0, 999);
  ASSERT_NE(file_system, file.device);
  const std::map<int, std::string> mounts = {{50, "0:555"}, {60, "0:999"}, {61, "0:999"}};
  // On another file system (were it stat'ed, it would be taken for the
  // database); on the database's, another file; a reader; then a writer
  // through a second mount.
  process(kBase + 10, "elsewhere", {{3, O_RDWR, 50, file.inode, db}}, mounts);
  process(kBase + 20, "subvolume", {{3, O_RDWR, 60, file.inode, other}}, mounts);
  process(kBase + 25, "reader", {{3, O_RDONLY, 60, file.inode, db}}, mounts);
  EXPECT_EQ(other_writer_of(file, file_system, 4, "", proc().string()), std::nullopt);
  process(kBase + 30, "writer", {{0, O_RDWR, 60, 1}, {4, O_WRONLY | O_APPEND, 61, file.inode, db}}, mounts);
  EXPECT_EQ(other_writer_of(file, file_system, 4, "", proc().string()),
            "process " + std::to_string(kBase + 30) + " (writer)");
  // Without the file system's device nothing on it is the file.
  EXPECT_EQ(other_writer_of(file, std::nullopt, 4, "", proc().string()), std::nullopt);
}

// The descriptor `fd` of process `pid` as the kernel describes it.
std::optional<DescriptorInfo> kernel_info(long pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_fdinfo(text);
}

// Real processes holding a real file: a process `sleep` whose descriptor 3
// is the file opened with the flags a case gives.
class RealWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(database(), std::string(194, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(database().c_str(), &st), 0);
    id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    const int fd = ::open(database().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto own = kernel_info(::getpid(), fd);
    ::close(fd);
    if (!own) GTEST_SKIP() << "this kernel's fdinfo has no ino: line: the writer check sees no writer";
    ASSERT_EQ(own->inode, id_.inode);
  }
  std::string database() const { return dir_.file("WP.SYS"); }
  // The check as the platform makes it, the database's file system known by
  // a descriptor of the test's own.
  std::optional<std::string> writer(unsigned threads) const {
    const int fd = ::open(database().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const auto file_system = own_mount_device(fd);
    ::close(fd);
    EXPECT_TRUE(file_system);
    return other_writer_of(id_, file_system, threads);
  }

  // A holder of `path` opened with `flags` as its descriptor 3, once it
  // holds it.
  std::unique_ptr<Child> holder(const std::string& path, int flags) {
    auto child = std::make_unique<Child>(dir_.path(), std::vector<std::string>{"sleep", "60"}, Child::Output::null,
                                         [&path, flags] {
                                           const int fd = ::open(path.c_str(), flags);
                                           if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(126);
                                         });
    const std::string proc = "/proc/" + std::to_string(child->pid());
    for (int i = 0; i < 2000; ++i) {
      std::ifstream comm(proc + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "sleep" && kernel_info(child->pid(), 3)) return child;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the holder never held " << path;
    return child;
  }
  static std::string named(const Child& child) { return "process " + std::to_string(child.pid()) + " (sleep)"; }

  TempDir dir_;
  FileId id_;
};

TEST_F(RealWriters, AWriterIsCaughtThroughAnyNameAndAReaderIsNot) {
  fs::create_hard_link(database(), dir_.file("wp.lnk"));
  static const struct {
    const char* how;
    const char* name;
    int flags;
    bool writer;
  } cases[] = {{"read-write", "WP.SYS", O_RDWR, true},
               {"write-only", "WP.SYS", O_WRONLY, true},
               {"append", "WP.SYS", O_WRONLY | O_APPEND, true},
               {"read-write through a hard link", "wp.lnk", O_RDWR, true},
               {"read-only", "WP.SYS", O_RDONLY, false}};
  // The test's own process writing to the file is no other program.
  const int own = ::open(database().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(own, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto child = holder(dir_.file(c.name), c.flags);
    EXPECT_EQ(writer(4), c.writer ? std::optional(named(*child)) : std::nullopt);
    EXPECT_EQ(writer(1), c.writer ? std::optional(named(*child)) : std::nullopt);
  }
  ::close(own);

  // Of two writers, the lower process id is named.
  const auto first = holder(database(), O_RDWR);
  const auto second = holder(database(), O_WRONLY);
  EXPECT_EQ(writer(4), named(first->pid() < second->pid() ? *first : *second));
}

TEST_F(RealWriters, AWriterThroughABindMountIsCaught) {
  const fs::path bound = dir_.path() / "bound";
  fs::create_directory(bound);
  if (::mount(dir_.path().c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here (" << std::strerror(errno) << "): it takes root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{bound};

  const auto child = holder((bound / "WP.SYS").string(), O_RDWR);
  const int own = ::open(database().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  const auto theirs = kernel_info(child->pid(), 3), ours = kernel_info(::getpid(), own);
  ::close(own);
  ASSERT_TRUE(theirs && ours);
  EXPECT_NE(theirs->mount, ours->mount);  // another mount of the same file system
  EXPECT_EQ(writer(4), named(*child));
}

// A read-only descriptor of the database for a lease, and the check as the
// platform makes it with one.
class Leases : public RealWriters {
 protected:
  int reader() {
    readers_.push_back(std::make_unique<ScopedFd>(::open(database().c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_GE(readers_.back()->get(), 0);
    return readers_.back()->get();
  }
  std::optional<std::uint64_t> file_system() {
    const ScopedFd fd(::open(database().c_str(), O_RDONLY | O_CLOEXEC));
    return own_mount_device(fd.get());
  }
  // The whole check, its scan over `proc`, the file as if on a file system
  // of `type`.
  std::optional<std::string> check(const std::string& proc = "/proc", const std::string& folded = {},
                                   std::string_view type = "ext4") {
    const ScopedFd fd(::open(database().c_str(), O_RDONLY | O_CLOEXEC));
    const auto start = std::chrono::steady_clock::now();
    auto verdict = writer_of(fd.get(), id_, file_system(), 4, folded, proc, type);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    return verdict;
  }
  // A /proc in which no process is seen.
  std::string blind() {
    fs::create_directories(dir_.path() / "blind");
    return (dir_.path() / "blind").string();
  }
  // Waits until the lease sees a writer.
  bool until_written() {
    for (int i = 0; i < 400; ++i) {
      const ScopedFd fd(::open(database().c_str(), O_RDONLY | O_CLOEXEC));
      if (lease_verdict(fd.get()) == LeaseVerdict::writer) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::vector<std::unique_ptr<ScopedFd>> readers_;
};

// Readers and the run's own lock do not matter; a writer of any kind does,
// also one that no scan of /proc can see (here: none is seen at all), which
// the check then reports as such.
TEST_F(Leases, TheKernelKnowsOfEveryWriter) {
  const int lock = reader();
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto reading = holder(database(), O_RDONLY);
  EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::no_writer);
  EXPECT_EQ(check(), std::nullopt);

  fs::create_hard_link(database(), dir_.file("wp.lnk"));
  {
    const auto child = holder(dir_.file("wp.lnk"), O_WRONLY | O_APPEND);
    EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::writer);
    EXPECT_EQ(check(), named(*child));
    EXPECT_EQ(check(blind()), "a process this run cannot see");
  }
  {
    // A shared writable mapping whose descriptor was closed: no descriptor
    // is left for a scan to find.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = database();
    const pid_t mapper = ::fork();
    ASSERT_GE(mapper, 0);
    if (mapper == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      void* map = ::mmap(nullptr, 194, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ::close(fd);
      if (map == MAP_FAILED || ::write(ready[1], "x", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::writer);
    EXPECT_EQ(check(), "a process this run cannot see");
    ::kill(mapper, SIGKILL);
    ::waitpid(mapper, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::no_writer);
  // This run's own descriptor for writing is no other program's.
  {
    const ScopedFd own(::open(database().c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::writer);
    EXPECT_EQ(check(), std::nullopt);
  }
}

TEST_F(Leases, AWriterInAnotherMountOrPidNamespaceIsKnown) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces and bind mounts take root";
  const fs::path bound = dir_.path() / "bound";
  fs::create_directory(bound);
  // A writer through a bind mount in a mount namespace of its own, and one
  // in a PID namespace of its own.
  Child mounted(dir_.path(),
                {"unshare", "--mount", "sh", "-c",
                 "mount --bind . bound && exec 3<>bound/WP.SYS && exec sleep 60"},
                Child::Output::null);
  ASSERT_TRUE(until_written()) << "the writer in a mount namespace of its own never came";
  EXPECT_EQ(check(blind()), "a process this run cannot see");
  EXPECT_NE(check(), "a process this run cannot see");  // the scan sees it, in its namespace
  mounted.signal(SIGKILL);
  mounted.finish();
  for (int i = 0; i < 400 && lease_verdict(reader()) != LeaseVerdict::no_writer; ++i) std::this_thread::sleep_for(5ms);
  Child pid_ns(dir_.path(),
               {"unshare", "--pid", "--fork", "--kill-child", "sh", "-c", "exec 3<>WP.SYS && exec sleep 60"},
               Child::Output::null);
  ASSERT_TRUE(until_written()) << "the writer in a PID namespace of its own never came";
  EXPECT_EQ(check(blind()), "a process this run cannot see");
}

// A writer that opens the file while the lease is held breaks it: the
// kernel's SIGIO, whose default would end the run, is ignored meanwhile
// (it is SIG_DFL here), and the lease, no longer a read lease at its
// release, says there is a writer. The disposition is put back after.
TEST_F(Leases, AWriterThatOpensWhileTheLeaseIsHeldIsCaught) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGIO, nullptr, &before), 0);
  ASSERT_EQ(before.sa_handler, SIG_DFL);
  std::unique_ptr<Child> late;
  const int fd = reader();
  const LeaseVerdict verdict = lease_verdict(fd, [&] {
    late = std::make_unique<Child>(dir_.path(), std::vector<std::string>{"sh", "-c", "exec 3<>WP.SYS; exec sleep 60"},
                                   Child::Output::null);
    for (int i = 0; i < 400 && ::fcntl(fd, F_GETLEASE) == F_RDLCK; ++i) std::this_thread::sleep_for(5ms);
  });
  EXPECT_EQ(verdict, LeaseVerdict::writer);
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGIO, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  EXPECT_EQ(::fcntl(fd, F_GETLEASE), F_UNLCK);  // given up

  // A handler of the caller's own stays as it was.
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGIO, &mine, nullptr), 0);
  late.reset();
  for (int i = 0; i < 400 && lease_verdict(reader()) != LeaseVerdict::no_writer; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::no_writer);
  ASSERT_EQ(::sigaction(SIGIO, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

// NFS and SMB refuse a lease wherever the server gave no delegation or
// oplock, writer or not: there a refusal says nothing, and the scan decides.
TEST_F(Leases, WhereARefusalSaysNothingTheScanDecides) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs"})
    EXPECT_FALSE(lease_refusal_means_writer(type)) << type;
  for (const char* type : {"ext4", "tmpfs", "btrfs", "overlay", "fuse.bindfs", "fuseblk", ""})
    EXPECT_TRUE(lease_refusal_means_writer(type)) << type;
  const auto child = holder(database(), O_RDWR);
  EXPECT_EQ(check(blind(), {}, "ext4"), "a process this run cannot see");
  EXPECT_EQ(check(blind(), {}, "nfs4"), std::nullopt);
  EXPECT_EQ(check("/proc", {}, "nfs4"), named(*child));
}

// Where the directory folds case, each spelling may have an inode of its
// own, and the lease on one knows nothing of a writer of another: there
// the scan runs though the lease is granted.
TEST_F(Leases, WhereTheDirectoryFoldsCaseTheScanRunsDespiteTheLease) {
  const std::string other_spelling = dir_.file("wp.sys");
  write_file(other_spelling, "the same name in a folding directory");
  const auto child = holder(other_spelling, O_RDWR);
  EXPECT_EQ(lease_verdict(reader()), LeaseVerdict::no_writer);
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(check("/proc", database()), named(*child));
}

// Another user's file gives no lease to one who lacks CAP_LEASE: the scan
// alone decides, as that user sees the processes.
TEST_F(Leases, WithoutALeaseToBeHadTheScanDecides) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(database(), fs::perms(0666));
  constexpr uid_t kNobody = 65534;
  const std::string path = database();
  Child theirs(dir_.path(), {"sleep", "60"}, Child::Output::null, [&path] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(126);
  });
  ASSERT_TRUE(until_written());
  const FileId id = id_;
  const auto file_system = this->file_system();
  const std::string expected = named(theirs);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t as_nobody = ::fork();
  ASSERT_GE(as_nobody, 0);
  if (as_nobody == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool none = lease_verdict(fd) == LeaseVerdict::unknown;
    const std::string seen = writer_of(fd, id, file_system, 1).value_or("nothing");
    const std::string answer = (none ? "unknown " : "lease ") + seen;
    ::_exit(::write(result[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(result[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(as_nobody, &status, 0), as_nobody);
  char answer[256];
  const ssize_t n = ::read(result[0], answer, sizeof answer);
  ::close(result[0]);
  EXPECT_EQ(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "unknown " + expected);
}

// The lock's holder: the process whose descriptor of the file holds it, not
// the one that took it (here gone, the lock handed to its child).
TEST_F(Leases, TheHolderOfTheLockIsNamed) {
  const auto file_system = this->file_system();
  EXPECT_EQ(lock_holder_of(id_, file_system, 4), std::nullopt);
  const std::string path = database();
  {
    Child locker(dir_.path(), {"sleep", "60"}, Child::Output::null, [&path] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, 3) < 0 || ::flock(3, LOCK_EX) != 0) ::_exit(126);
    });
    for (int i = 0; i < 400 && !lock_holder_of(id_, file_system, 4); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lock_holder_of(id_, file_system, 4), named(locker));
    EXPECT_EQ(lock_holder_of(id_, file_system, 1, blind()), std::nullopt);
  }
  // flock(1) takes the lock on the shell's descriptor and ends; the shell
  // hands it to sleep and ends too.
  Child taker(dir_.path(), {"sh", "-c", "exec 3<WP.SYS; flock -x 3 || exit 1; sleep 60 >/dev/null 2>&1 & echo $!"});
  ASSERT_TRUE(taker.read_until("\n"));
  const long sleeper = std::stol(taker.output());
  EXPECT_EQ(taker.finish(), 0);
  EXPECT_EQ(lock_holder_of(id_, file_system, 4), "process " + std::to_string(sleeper) + " (sleep)");
  ::kill(static_cast<pid_t>(sleeper), SIGKILL);
}

}  // namespace
}  // namespace quivant::testing
