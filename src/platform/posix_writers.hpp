#pragma once
// Which other process has a file open for writing, or holds its lock. The
// kernel is asked first: a read lease is refused while anyone has the file
// open for writing, through any name, mount or namespace. The processes are
// then known from what the kernel keeps of each open file (the mode of
// /proc/PID/fd/N, /proc/PID/fdinfo/N) and of each mount
// (/proc/PID/mountinfo). Nothing here reaches the file system a descriptor
// is open on: a process that holds a file on a hung FUSE, NFS or sshfs
// mount cannot hold the check up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/posix_proc.hpp"

namespace quivant {

// What one descriptor's fdinfo says of it.
struct DescriptorInfo {
  std::uint64_t mount = 0;  // mnt_id: the mount the file was opened through
  std::uint64_t inode = 0;  // ino
  unsigned long flags = 0;  // the open flags (O_ACCMODE among them)
  friend bool operator==(const DescriptorInfo&, const DescriptorInfo&) = default;
};

// The flags:, mnt_id: and ino: lines of an fdinfo text; nothing unless all
// three are there (kernels before 5.14 have no ino: line).
std::optional<DescriptorInfo> parse_fdinfo(std::string_view text);

// The device of the mount with id `mount` in a mountinfo text, encoded as
// st_dev gives it for the files on that mount; nothing if no line has it.
std::optional<std::uint64_t> mount_device(std::string_view mountinfo, std::uint64_t mount);

// The mount this process's descriptor `fd` was opened through, as
// mountinfo gives it (its device, its file system's type); nothing if the
// kernel does not say.
std::optional<MountEntry> own_mount(int fd, const std::string& proc = "/proc");
// Its device.
std::optional<std::uint64_t> own_mount_device(int fd, const std::string& proc = "/proc");

// Whether a refused read lease on a file of a file system of `type` means a
// writer: NFS and SMB refuse one with EAGAIN also where the server has given
// the client no delegation or oplock, whoever writes.
bool lease_refusal_means_writer(std::string_view type);

// What a read lease on a file says of its writers.
enum class LeaseVerdict {
  no_writer,  // granted, and still held at its release
  writer,     // refused (EAGAIN), or broken while it was held
  unknown,    // no lease to be had here (EACCES for another user's file, EINVAL where leases are off)
};

// Takes a read lease on `fd`, a read-only descriptor of the file, calls
// `while_held` (for tests: a writer that comes meanwhile), and gives the
// lease up. SIGIO, which the kernel sends when a writer breaks the lease, is
// ignored meanwhile and its disposition then put back.
LeaseVerdict lease_verdict(int fd, const std::function<void()>& while_held = {});

// The writer check: "process PID (NAME)" as other_writer_of finds it, or
// "a process this run cannot see" where the lease (taken on `lease_fd`, a
// read-only descriptor of `file` of this run's own that nothing else uses;
// -1 for none) knows of a writer that neither the scan nor this run's own
// descriptors are, and that is still there half a second later (the kernel
// lets go of a killed process's files a little after it ended). Where the
// lease finds no writer and the file's directory
// does not fold case (`folded` empty) there is no scan; where it cannot be
// had, the scan decides.
// `file_system_type` is the type of the file's file system (own_mount):
// where a refused lease there does not mean a writer, the scan decides.
std::optional<std::string> writer_of(int lease_fd, FileId file, std::optional<std::uint64_t> file_system,
                                     unsigned threads, const std::string& folded = {},
                                     const std::string& proc = "/proc", std::string_view file_system_type = {});

// The process that holds a lock on `file` (its fdinfo for a descriptor of
// the file shows a "lock:" line), as "process PID (NAME)", the lowest
// process id of several that share it; nothing where none can be seen. The
// processes that /proc/locks says took a lock on it are looked at first.
std::optional<std::string> lock_holder_of(FileId file, std::optional<std::uint64_t> file_system, unsigned threads,
                                          const std::string& proc = "/proc");

// A process other than this one with `file` open for writing (read-write,
// write-only or append, through any name or mount of it), as
// "process PID (NAME)", the lowest process id of several; nothing if there
// is none that this user may see. Only the descriptors whose link in
// /proc/PID/fd is writable have their fdinfo read. `file_system` is the device of a mount of
// the file (own_mount_device of a descriptor of it): where that is not the
// file's st_dev (btrfs gives each subvolume a device of its own and numbers
// the inodes of each afresh) a descriptor that the kernel places on that
// file system with the file's inode number is confirmed by a stat, which
// reaches that file system only. Where the file's directory folds case,
// `folded` is its path: a descriptor of another spelling of its name (an
// inode of its own there) is known by the path the kernel keeps for it.
// `threads` scan the processes of `proc` side by side (at least one: the
// caller's).
std::optional<std::string> other_writer_of(FileId file, std::optional<std::uint64_t> file_system, unsigned threads,
                                           const std::string& folded = {}, const std::string& proc = "/proc");

}  // namespace quivant
