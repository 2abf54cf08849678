#pragma once
// Every effect on the outside world goes through Platform: the operating
// system's version, the overlay and EMS start-up results, the free heap, the
// command line, files, erase, rename, the clock and standard output.
// PosixPlatform is the real one; tests use FakePlatform.

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quivant {

// Which file a name or an open file is: device and inode (volume serial and
// file index on Windows).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file of fixed-size records, addressed by record number (from 0). The
// platform knows nothing of what a record holds: it reads and writes whole
// records as bytes. Offsets are record number x record size in 64-bit
// arithmetic. Every span of bytes below is a whole number of records.
class RecordFile {
 public:
  explicit RecordFile(std::size_t record_size) : record_size_(record_size) {}
  virtual ~RecordFile() = default;
  // The name the file was opened by, for error messages.
  virtual const std::string& name() const = 0;
  // The length of a record in bytes.
  std::size_t record_size() const { return record_size_; }
  // Changes the record length, before anything is read or written by
  // record: a file whose record length is known only from its first bytes
  // is opened with records of one byte, read, and then given its length.
  virtual void set_record_size(std::size_t bytes) { record_size_ = bytes; }
  // Number of whole records in the file (a partial tail does not count);
  // -1 if the size cannot be read.
  [[nodiscard]] std::int64_t size() {
    const std::int64_t bytes = byte_size();
    return bytes < 0 ? -1 : bytes / static_cast<std::int64_t>(record_size_);
  }
  // The file's size in bytes, after handing buffered writes to the system;
  // -1 if it cannot be read.
  [[nodiscard]] virtual std::int64_t byte_size() = 0;
  virtual std::int64_t position() const = 0;
  // Moves the current position; no I/O happens until the next read or write.
  virtual void seek(std::int64_t record) = 0;
  // Reads the record at the current position into `out` (one record) and
  // advances by one. False on an I/O error or a short read (nothing is
  // advanced then).
  [[nodiscard]] virtual bool read(std::span<std::uint8_t> out) = 0;
  // Writes the record `in` at the current position and advances by one.
  // Writes may be buffered; a buffered failure shows at the next flush, sync
  // or close.
  [[nodiscard]] virtual bool write(std::span<const std::uint8_t> in) = 0;
  // A hint that `record` will be read soon; it may start fetching it.
  virtual void will_read(std::int64_t record) { (void)record; }

  // Records by number, from any thread at once, beside the position and the
  // buffered writes (the passes that use these use nothing else meanwhile).
  // read_at fills `out` with records first, first + 1, ...: false on an I/O
  // error (`reason` the system's text) or a short read (`reason` empty).
  [[nodiscard]] virtual bool read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) = 0;
  // write_at stores `in` as records first, first + 1, ...: false on an error.
  [[nodiscard]] virtual bool write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) = 0;
  // Whether records first, first + 1, ... hold `expected` now (`same`), as
  // read_at would read them: false as read_at is.
  [[nodiscard]] virtual bool holds(std::int64_t first, std::span<const std::uint8_t> expected, bool& same,
                                   std::string& reason) {
    std::vector<std::uint8_t> now(expected.size());
    if (!read_at(first, now, reason)) return false;
    same = std::equal(now.begin(), now.end(), expected.begin(), expected.end());
    return true;
  }
  // Asks the system to start writing what it holds of this file to disk, so
  // that a later sync finds less to do. A hint; nothing is waited for.
  virtual void start_writeback() {}
  // Makes what was written by number so far durable, waiting for it, from
  // any thread beside read_at and write_at: so that the sync at the end
  // finds little left. A failure is kept, and the next sync() fails with it,
  // so that no error the system reports once is lost.
  virtual void persist() {}
  // The system's text of a failed persist() not yet reported by sync();
  // empty if there is none.
  virtual std::string persist_failure() { return {}; }
  // Hands buffered writes to the operating system.
  [[nodiscard]] virtual bool flush() = 0;
  // flush() and then makes the data durable (fsync).
  [[nodiscard]] virtual bool sync() = 0;
  // flush() and close; the object must not be used afterwards.
  [[nodiscard]] virtual bool close() = 0;
  // Cuts the file to `records` whole records, dropping what is buffered.
  [[nodiscard]] virtual bool truncate(std::int64_t records) = 0;
  // Which file this is.
  virtual FileId id() = 0;
  // The system's text for the last failed operation; empty when the failure
  // had no system error (a short read).
  virtual std::string last_error() const = 0;

 private:
  std::size_t record_size_;
};

// A text file written line by line (or standard output). Buffered.
class TextFile {
 public:
  virtual ~TextFile() = default;
  virtual const std::string& name() const = 0;
  [[nodiscard]] virtual bool write(std::string_view text) = 0;
  [[nodiscard]] virtual bool flush() = 0;
  [[nodiscard]] virtual bool sync() = 0;
  [[nodiscard]] virtual bool close() = 0;
  // The system's text for the last failed operation.
  virtual std::string last_error() const = 0;
};

// What a name is, without following a symbolic link.
enum class FileKind { none, regular, directory, other };

// Why an open or create failed.
struct OpenError {
  std::string reason;        // the system's text; empty when none applies
  bool not_regular = false;  // a link, FIFO, device or socket: nothing is written through it
  bool in_use = false;       // another program has the file open for writing
};

template <typename File>
struct Opened {
  std::unique_ptr<File> file;  // nullptr on failure
  OpenError error;
  bool created = false;        // the file did not exist before
  explicit operator bool() const { return file != nullptr; }
};

// The owner, group and permission bits that a newly created file is given.
struct FileOwner {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0644;
};

// What a name is, not following a final symbolic link: its kind, which
// file it is, and its owner and permission bits (those of a link itself,
// for a link).
struct NameStatus {
  FileKind kind = FileKind::none;
  FileId id;
  FileOwner owner;
};

// An exclusive lock on a file, which the system drops when the process ends
// however it ends. Held until destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // The locked file.
  virtual FileId id() const = 0;
};

// Who holds a lock that lock_file found busy, as far as the platform tells.
struct LockHolder {
  bool looked = false;  // the platform has a way to tell (if not, nothing is said)
  std::string process;  // "process PID (NAME)", the lowest process id of several that share it;
                        // empty where none could be named
};

struct LockAttempt {
  std::unique_ptr<FileLock> lock;  // nullptr unless locked
  bool busy = false;               // another process holds the lock
  OpenError error;                 // why the file could not be opened, if it could not
};

// Another process that keeps the run off a file, as the run names it: the
// process ("process PID (NAME)"; empty where none can be named) and, where
// there is more to say than that it is there, why it counts.
struct Obstacle {
  std::string process;
  std::string reason;
  friend bool operator==(const Obstacle&, const Obstacle&) = default;
};

// A file specification with its symbolic links followed.
struct ResolvedName {
  std::string path;
  std::string reason;  // the system's text when the links lead nowhere (dangling, a loop)
  bool ok = true;
};

// What an attempt at a second name of a file gave.
enum class LinkResult {
  done,
  unsupported,  // the file system has no hard links (FAT, exFAT)
  failed,       // any other failure
};

// Overlay manager's EMS switch results.
enum class EmsResult { ok, io_error, no_driver, no_memory };

class Platform {
 public:
  virtual ~Platform() = default;

  // The start-up services of the program's first home. Every host this
  // builds for has what the program needs: the version check is given a
  // level that passes, the code is linked into the program (nothing to
  // load), and there is never an EMS driver.
  virtual int os_major_version() { return 7; }
  // Zero on success, as the overlay manager reports it.
  virtual int overlay_init(const std::string& path) {
    (void)path;
    return 0;
  }
  virtual EmsResult overlay_ems() { return EmsResult::no_driver; }
  // Free heap bytes as a signed 32-bit number (clamped, never wrapped).
  virtual std::int32_t free_heap() = 0;
  // Parameter 0 is the program's own path; 1... the command line as typed.
  virtual const std::vector<std::string>& parameters() = 0;

  // Every open below refuses anything but a regular file (not_regular), and
  // never follows a symbolic link in its last component nor waits on a FIFO.
  // The record files have records of `record_size` bytes.
  // An existing file, for reading and writing.
  virtual Opened<RecordFile> open_records(const std::string& name, std::size_t record_size) = 0;
  // An existing file, for reading only.
  virtual Opened<RecordFile> open_records_readonly(const std::string& name, std::size_t record_size) = 0;
  // Created, or emptied if it exists (with `exclusive`, fails if it exists).
  // A file this call creates gets `owner`'s owner (where the system allows)
  // and permission bits before anything is written to it.
  virtual Opened<RecordFile> create_records(const std::string& name, std::size_t record_size, const FileOwner& owner,
                                            bool exclusive) = 0;
  virtual Opened<TextFile> create_text(const std::string& name, const FileOwner& owner) = 0;
  virtual TextFile& console() = 0;
  // Which file the console (standard output) and standard error are,
  // where they are files; and standard error as a text file, for a
  // message that must not go to the console.
  virtual std::optional<FileId> console_id() { return std::nullopt; }
  virtual std::optional<FileId> standard_error_id() { return std::nullopt; }
  virtual TextFile* standard_error() { return nullptr; }

  // What `name` is, not following a final symbolic link.
  virtual FileKind file_kind(const std::string& name) = 0;
  // Which file `name` names (following links); nothing if it names none.
  virtual std::optional<FileId> file_id(const std::string& name) = 0;
  // `name` with every symbolic link it names followed (up to 40); a
  // relative target is taken from the link's own directory. Platforms
  // without links give the name unchanged.
  virtual ResolvedName resolve_links(const std::string& name) { return {name, {}, true}; }
  // Opens `name` for reading and takes an exclusive lock on it, failing at
  // once (busy) if another process holds one.
  virtual LockAttempt lock_file(const std::string& name) = 0;
  // The process that holds the lock on the file `name` names, after
  // lock_file found it busy. Platforms without a way to tell say nothing.
  virtual LockHolder lock_holder(const std::string& name) {
    (void)name;
    return {};
  }
  // Another process that has the locked file open for writing, as
  // "process PID (NAME)", the lowest process id of several; or, where the
  // system knows of a writer that this user cannot see, "a process this run
  // cannot see". Nothing if there is none.
  virtual std::optional<std::string> other_writer(const FileLock& lock) = 0;
  // A running bulletin board that works on the locked file, the lowest
  // process id of several, or one that could not be cleared (its process,
  // with the reason): a board reaches its database afresh for each access,
  // so no other_writer sees it. Nothing if there is none. Ends in bounded
  // time whatever the other processes and their file systems do.
  virtual std::optional<Obstacle> running_board(const FileLock& lock) {
    (void)lock;
    return std::nullopt;
  }
  // The owner, group and permission bits of the locked file.
  virtual FileOwner owner_of(const FileLock& lock) = 0;
  // What `name` is, without following a final link. Where the system has
  // no owners to tell (Windows, whose folders' access lists decide who may
  // write there), every file is this process's user's, writable by it alone.
  virtual NameStatus name_status(const std::string& name) {
    NameStatus status;
    status.kind = file_kind(name);
    if (status.kind != FileKind::none) status.id = file_id(name).value_or(FileId{});
    status.owner = FileOwner{effective_user(), 0, 0644};
    return status;
  }
  // The user this process acts as, for the files it may trust.
  virtual std::uint32_t effective_user() { return 0; }
  // A user's name, for a message; the number where the system has none.
  virtual std::string user_name(std::uint32_t uid) { return std::to_string(uid); }

  // False if the file could not be erased.
  virtual bool erase(const std::string& name) = 0;
  // Renames; fails (false) when the source is missing or the target exists.
  // Never replaces an existing file.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Gives `existing` the second name `new_name`; fails when new_name exists
  // or the source is missing, and is unsupported where the file system has
  // no hard links.
  virtual LinkResult link(const std::string& existing, const std::string& new_name) = 0;
  // Copies the file `from` to the new file `to` (created exclusively, never
  // through a link, with the permission bits of `from` and, where the system
  // allows, its owner) and makes the copy durable. False, with nothing left
  // under `to`, on any failure.
  virtual bool copy_file(const std::string& from, const std::string& to) = 0;
  // Renames `from` onto `to` in one step, atomically replacing `to`.
  // `held`, if given, is this process's lock on `to`, which the platform may
  // give up for the rename where an open handle would refuse it (Windows
  // without POSIX-style renames); the lock is then gone whatever the outcome.
  virtual bool replace(const std::string& from, const std::string& to, FileLock* held = nullptr) = 0;
  // True when both names exist and are the same file (hard or symbolic link).
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
  // Gives `to` the extended attributes of `from` (ACLs, user attributes, the
  // security label) as far as the system lets them be read and set; those it
  // refuses are skipped. False only when none could be copied that exist.
  virtual bool copy_extended_attributes(const std::string& from, const std::string& to) = 0;
  // Makes the directory entries of the directory holding `file` durable.
  // False on a failure, with the system's text in `reason`.
  virtual bool sync_directory(const std::string& file, std::string& reason) = 0;
  // Names compare case-insensitively on this platform.
  virtual bool names_fold_case() const { return false; }
  // Where the directory of `name` folds the case of names (`name` in the
  // other case of its letters reaches the same entry, and the directory
  // lists one entry for both): `name` with its last component replaced by
  // the entry that the directory stores for it. Nothing where the directory
  // keeps names apart by case, or holds no such entry. Some such mounts give
  // each spelling a file identity of its own: the stored spelling is the one
  // name that every run reaches the same file by.
  virtual std::optional<std::string> stored_spelling(const std::string& name) {
    (void)name;
    return std::nullopt;
  }

  // The names of the entries of `directory` ("" for the current one), "."
  // and ".." left out; nothing where the platform cannot list it, or the
  // listing failed part way. A caller that only needs to know which of many
  // names exist lists once instead of asking after each name.
  virtual std::optional<std::vector<std::string>> directory_entries(const std::string& directory) {
    (void)directory;
    return std::nullopt;
  }

  // The absolute path of the current directory; nothing where it cannot be
  // told.
  virtual std::optional<std::string> current_directory() { return std::nullopt; }

  // Today's local date as YYYY-MM-DD.
  virtual std::string today() = 0;
  // The local date and time of day with the offset from UTC, as
  // YYYY-MM-DDTHH:MM:SS+HHMM; a platform without a time of day gives the
  // date alone.
  virtual std::string local_time() { return today(); }

  // Set once the operator asked the run to stop (SIGINT, SIGTERM, Ctrl-C).
  virtual const std::atomic<bool>& interrupted() = 0;

  // The number of CPUs this process may run on (its affinity, not the
  // machine's count).
  virtual unsigned cpu_count() { return 1; }
  // An environment variable's text, or nothing when it is not set.
  virtual std::optional<std::string> environment(const std::string& name) {
    (void)name;
    return std::nullopt;
  }
};

}  // namespace quivant
