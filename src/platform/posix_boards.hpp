#pragma once
// Running FBB boards on Linux. A board (xfbbd) opens its White Pages file
// for each access and keeps no descriptor on it, so no writer check can see
// it; and it keeps an index of record numbers that a sort would make wrong.
// So a board that works on the database stops the run, found by what it is
// and where it works, not by what it has open.
//
// Every process of every user is looked at, so nothing of another process
// is trusted to behave: its files are looked at without running anything
// (no device is opened, no FIFO waited on, at most 64 KB read), its
// directories are placed on their mounts from what the kernel keeps before
// any of them is asked about a name, and the whole look runs on a thread of
// its own, given up after a bound: a process on a hung mount makes the run
// stop, never wait.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

// Where the system keeps what this looks at: tests give trees of their own.
struct BoardPlaces {
  std::string proc = "/proc";
  std::string default_config = "/etc/ax25/fbb/fbb.conf";  // without FBBCONF
  std::string default_data = "/var/ax25/fbb";             // without a "data" line
};

// The database as the check judges a board against it: which file it is,
// on which device its mount lies, and who may write to it.
struct BoardTarget {
  FileId id;
  std::optional<std::uint64_t> mount_device;  // its mount's device as mountinfo gives it, if known
  std::uint32_t uid = 0;                      // owner
  std::uint32_t gid = 0;                      // group
  std::uint32_t mode = 0;                     // permission bits
  std::string acl;                            // its access ACL as stored (system.posix_acl_access); empty: none
  bool acl_unknown = false;                   // the ACL could not be read: anyone may write
};

// The "data" paths that an FBB configuration names, in its order, as the
// board reads them: a line whose first non-blank is "#" is a comment; the
// key compares case-blind; the value is trimmed of blanks and CR and loses
// one enclosing pair of double quotes (single quotes and a "#" after the
// path are part of it); its case is kept, each backslash taken for a slash,
// as the board opens its files; every data line counts.
std::vector<std::string> fbb_data_paths(std::string_view config);

// What /proc/PID/status says of a process's rights over files.
struct Credentials {
  std::uint32_t fsuid = 0;
  std::uint32_t fsgid = 0;
  std::vector<std::uint32_t> groups;  // the supplementary groups
  std::uint64_t capabilities = 0;     // CapEff
  bool zombie = false;                // it has ended: nothing of it runs
};

// The Uid:, Gid:, Groups:, CapEff: and State: lines of a status text;
// nothing unless the first four are there and well formed.
std::optional<Credentials> parse_status(std::string_view status);

// Whether a process with `who`'s credentials could write to `database`, or
// make it writable: its file-system user is root or the file's owner, it
// holds CAP_DAC_OVERRIDE or CAP_FOWNER, or the file's mode or ACL lets its
// file-system user, group or groups write. An ACL that cannot be read or
// understood lets everyone.
bool could_write(const Credentials& who, const BoardTarget& database);

// How long the check may look before a board that it has not cleared
// counts as running.
inline constexpr std::chrono::milliseconds kBoardLookBound{2000};

// The board of lowest process id that works on `database`, as
// "process PID (xfbbd)", with a reason where it counts because it could not
// be cleared. A board is a process whose name, or whose program's file name
// (an upgraded binary's " (deleted)" left out), is exactly xfbbd, and that
// could write to the database (its credentials as could_write judges them;
// a process whose credentials cannot be read could). It works on the
// database when that is the file <data directory>/wp/wp.sys, where the data
// directory is its working directory or a data path of its configuration:
// the file FBBCONF names in its environment (relative to its working
// directory), else `default_config`; a FBBCONF that names a directory, a
// configuration that does not exist or one without a data path means
// `default_data`.
//
// Its paths are followed in its own view of the file system (/proc/PID/root,
// its mountinfo), as a board in another mount namespace or a chroot sees
// them, one name at a time: a directory on another device than the
// database's, on a file system that may hang (FUSE, network file systems,
// autofs), is not asked about its names, and counts as elsewhere. Its
// configuration is opened only after an O_PATH look shows a regular file of
// at most 64 KB; a FIFO, device, socket or longer file cannot be read, and
// the board counts as running, with a reason naming the file. A board whose
// working directory, environment, configuration or database cannot be
// looked at counts as running on the database: only then is it certain that
// none does. A board not cleared within `bound` counts as running, with the
// reason "could not be looked at within 2 s"; the thread that looks is then
// left to itself, never waited for. The names of the processes are read on
// up to `threads` threads side by side.
std::optional<Obstacle> running_board(const BoardTarget& database, const BoardPlaces& places = {},
                                      std::chrono::milliseconds bound = kBoardLookBound, unsigned threads = 4);

}  // namespace quivant
