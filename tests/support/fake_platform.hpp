#pragma once
// An in-memory platform for tests: files live in a map of names to shared
// nodes (so a hard link is a second name of the same node), every result of
// the start-up services can be chosen, and any file operation can be made to
// fail at its n-th call. Names may also be directories, FIFOs or symbolic
// links; files may be locked by "another run" or open for writing in
// "another program"; a hook sees every call, so a test can change a file or
// interrupt the run at any chosen moment.
//
// It also knows what a crash of the machine keeps: each file's bytes as of
// its last sync, and each directory's entries as of its last sync. crash()
// drops everything else, as a power cut would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant::testing {

enum class Op {
  read, write, flush, sync, close, size, truncate, open, create, lock, erase, rename, link, replace, sync_directory
};

// The operation's name, for test messages.
const char* op_name(Op op);

// Fails the `nth` call of `op` (counting only calls on `file`, if given).
// The system's text that an injected fault gives unless it says otherwise.
inline constexpr const char* kFaultReason = "Input/output error";

struct Fault {
  Op op;
  int nth = 1;
  std::string file;
  int seen = 0;
  std::string reason = kFaultReason;
};

struct FakeNode {
  enum class Kind { regular, directory, fifo, symlink };
  Kind kind = Kind::regular;
  std::string target;  // of a symbolic link
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> durable;  // the bytes a crash keeps: as of the last sync
  unsigned mode = 0644;
  unsigned uid = 1000, gid = 1000;
  // The identity a mount gave it (FakePlatform::remount); until then, one of
  // its own.
  FileId mounted;
  std::map<std::string, std::string> xattrs;
  bool locked_by_other = false;  // another run holds its lock
  int locks = 0;                 // locks this run holds
  std::string writer;            // another program that has it open for writing: "process N (name)"
  // With fuse_fat_case: of a stored file, the node that each other spelling
  // of its name resolves to, by spelling; of such a node, the stored file,
  // whose data, kind and owner it shares.
  std::map<std::string, std::shared_ptr<FakeNode>> spellings;
  std::weak_ptr<FakeNode> spelling_of;
};

// `parameters` with "--record-size=194" in front: an in-process run on
// records built by hand states its record size, as the rule that tells it
// from the records is free to read such records either way.
inline std::vector<std::string> with_record_size(std::vector<std::string> parameters) {
  parameters.insert(parameters.begin(), "--record-size=194");
  return parameters;
}

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string> args = {}, std::string program = "C:\\UTIL\\QUIVANT.EXE");

  // Start-up services.
  int version = 7;
  int overlay_result_first = 0;
  int overlay_result_second = 0;
  std::vector<std::string> overlay_names;  // names handed to overlay_init, in order
  EmsResult ems = EmsResult::no_driver;
  std::int32_t heap = 16 * 1000 * 1000;
  std::string date = "2026-12-22";
  std::string time_of_day = "03:30:12+0100";  // local_time() is date, "T" and this
  bool hard_links = true;
  bool fold_case = false;
  // A mount that folds case as FUSE FAT and exFAT do: a name reaches the
  // stored file whatever the case of its letters, and a file created under a
  // new name is stored in the spelling it was created by. Yet every other
  // spelling of a stored name is a node of its own identity (file_id,
  // same_file, locks, writers), sharing the stored file's data, and the
  // directory (`files`) holds only the stored spelling.
  bool fuse_fat_case = false;
  bool follows_links = true;  // resolve_links follows (POSIX) or leaves names (Windows)
  // The current directory, as an absolute path ("/home/sysop"): a name
  // below it reaches the same file as the name relative to it. "./" and
  // ".." steps are left out of every name. Empty: the fake has none, and
  // absolute names are files of their own.
  std::string cwd;
  // The user the run acts as, and the names of users.
  std::uint32_t euid = 1000;
  std::map<std::uint32_t, std::string> users = {{0, "root"}, {1000, "sysop"}, {1001, "mallory"}};

  // The file system.
  std::map<std::string, std::shared_ptr<FakeNode>> files;
  // The entries a crash keeps: as of each directory's last sync (and as put).
  std::map<std::string, std::shared_ptr<FakeNode>> durable_files;
  std::set<std::string> unopenable;   // open_records fails (read-only, say)
  std::set<std::string> uncreatable;  // create_* fails
  std::set<std::string> undeletable;  // erase fails
  std::set<std::string> in_use;       // open_records meets a sharing violation (Windows)
  std::vector<std::string> opened_for_writing;  // every name open_records opened, in order
  std::vector<Fault> faults;
  // Files whose background persist has failed, with the system's text.
  std::map<std::string, std::string> persist_failures;
  // Called after every erase, rename, link or replace with a description.
  std::function<void(const std::string&)> after_call;
  // Called at every file operation, before it happens, with the operation,
  // the file's name and how many such calls on that file there have been.
  std::function<void(Op, const std::string&, int)> on_call;
  std::vector<std::string> calls;
  std::atomic<bool> interrupt{false};

  std::string out;  // what reached standard output
  std::string err;  // what reached standard error
  std::optional<FileId> out_id, err_id;  // the files they are, where files
  bool console_full = false;  // standard output takes nothing (/dev/full)

  // Helpers for tests.
  // A file as it stands on the disk: durable, under a durable name.
  void put(const std::string& name, std::vector<std::uint8_t> data);
  // The machine stops: every name and byte not yet made durable is gone,
  // and with the process its locks.
  void crash();
  // The file system writes out its directories on its own, as it does
  // sooner or later: every name is durable, not the files' unsynced bytes.
  void commit_directories() { durable_files = files; }
  void put_kind(const std::string& name, FakeNode::Kind kind, std::string target = {});
  // The file system is mounted again, as a stick that comes back, on
  // `device`: each file's identity is given afresh from its name, as exFAT
  // and FUSE mounts give it, so that a new file under an old name may get
  // the old file's identity.
  void remount(std::uint64_t device = 1);
  bool exists(const std::string& name) const;
  const std::vector<std::uint8_t>& data(const std::string& name) const;
  std::string text(const std::string& name) const;
  std::shared_ptr<FakeNode> node(const std::string& name) const;
  // True when this call is to fail (with the fault's reason in `reason`, if
  // given). Every call is counted.
  bool fails(Op op, const std::string& file, std::string* reason = nullptr);
  // The calls of `op` so far, on `file` only if it is given.
  int count(Op op, const std::string& file = {}) const;
  // The erases, renames, links and replaces so far, but for those of the
  // run's journal (*.JNL), which comes and goes with the erased records.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.find(".JNL") == std::string::npos) out.push_back(c);
    return out;
  }

  // Platform.
  int os_major_version() override { return version; }
  int overlay_init(const std::string& path) override;
  EmsResult overlay_ems() override { return ems; }
  std::int32_t free_heap() override { return heap; }
  const std::vector<std::string>& parameters() override { return parameters_; }
  Opened<RecordFile> open_records(const std::string& name, std::size_t record_size) override;
  Opened<RecordFile> open_records_readonly(const std::string& name, std::size_t record_size) override;
  Opened<RecordFile> create_records(const std::string& name, std::size_t record_size, const FileOwner& owner,
                                    bool exclusive) override;
  Opened<TextFile> create_text(const std::string& name, const FileOwner& owner) override;
  TextFile& console() override { return *console_; }
  std::optional<FileId> console_id() override { return out_id; }
  std::optional<FileId> standard_error_id() override { return err_id; }
  TextFile* standard_error() override { return error_.get(); }
  FileKind file_kind(const std::string& name) override;
  std::optional<FileId> file_id(const std::string& name) override;
  ResolvedName resolve_links(const std::string& name) override;
  LockAttempt lock_file(const std::string& name) override;
  // The holder of a lock that lock_file finds busy, as lock_holder names it;
  // with tells_lock_holders false the platform has no way to tell (Windows).
  std::optional<std::string> holder;
  bool tells_lock_holders = true;
  LockHolder lock_holder(const std::string&) override { return {tells_lock_holders, holder.value_or("")}; }
  std::optional<std::string> other_writer(const FileLock& lock) override;
  // A running board on the database, when set.
  std::optional<Obstacle> board;
  std::optional<Obstacle> running_board(const FileLock&) override { return board; }
  FileOwner owner_of(const FileLock& lock) override;
  NameStatus name_status(const std::string& name) override;
  std::uint32_t effective_user() override { return euid; }
  std::string user_name(std::uint32_t uid) override {
    const auto it = users.find(uid);
    return it == users.end() ? std::to_string(uid) : it->second;
  }
  bool erase(const std::string& name) override;
  bool rename(const std::string& from, const std::string& to) override;
  LinkResult link(const std::string& existing, const std::string& new_name) override;
  bool copy_file(const std::string& from, const std::string& to) override;
  bool replace(const std::string& from, const std::string& to, FileLock* held = nullptr) override;
  bool same_file(const std::string& a, const std::string& b) override;
  bool copy_extended_attributes(const std::string& from, const std::string& to) override;
  bool sync_directory(const std::string& file, std::string& reason) override;
  bool names_fold_case() const override { return fold_case; }
  // With fuse_fat_case, `name` in the spelling that the directory stores.
  std::optional<std::string> stored_spelling(const std::string& name) override;
  std::optional<std::vector<std::string>> directory_entries(const std::string& directory) override;
  std::optional<std::string> current_directory() override {
    if (cwd.empty()) return std::nullopt;
    return cwd;
  }
  bool lists_directories = true;  // false: directory_entries gives nothing, as on a platform that cannot list
  std::string today() override { return date; }
  std::string local_time() override { return date + "T" + time_of_day; }
  const std::atomic<bool>& interrupted() override { return interrupt; }

  // The identity the fake gives a node.
  static FileId id_of(const FakeNode& node);
  // Held by the files' calls that threads may make at once.
  std::recursive_mutex& file_mutex() const { return mutex_; }

  // The CPUs and the environment the run sees.
  unsigned cpus = 1;
  std::map<std::string, std::string> env;
  unsigned cpu_count() override { return cpus; }
  std::optional<std::string> environment(const std::string& name) override {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::string key(const std::string& name) const;
  // `name` without "./" and ".." steps, and relative to `cwd` where it lies
  // below it: the one spelling of a path that the fake keeps files under.
  std::string normal(const std::string& name) const;
  // The node a name finally names, following symbolic links.
  std::shared_ptr<FakeNode> followed(const std::string& name) const;
  void record(const std::string& call);
  // Checks for an open: a regular file, or why not.
  bool openable(const std::shared_ptr<FakeNode>& n, OpenError& error) const;
  std::shared_ptr<FakeNode> make_node(const std::string& name, const FileOwner& owner);

  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
  std::unique_ptr<TextFile> error_;
  bool error_full_ = false;
  std::map<std::pair<Op, std::string>, int> counts_;
  // The passes may call from several threads.
  mutable std::recursive_mutex mutex_;
};

}  // namespace quivant::testing
