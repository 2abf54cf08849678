/*
 * Keeps a file system in memory as a table from names to shared nodes, so an open handle goes on
 * working after its name is renamed or erased. Handles hold writes until a flush; sync then makes
 * a node's contents durable and sync_directory makes the names durable, and crash() goes back to
 * exactly those two. Operations that can be made to fail ask fails(), which counts the call and
 * matches it against the planned faults. Names pass through normal() and key() before they reach
 * the table, and node() and file_of() tell a name's identity from the file that holds its data.
 */
#include "support/fake_platform.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/text_routines.hpp"

namespace quivant::testing {
namespace {

// The same texts strerror gives on Linux for these errors.
constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kIsADirectory = "Is a directory";
constexpr const char* kFileExists = "File exists";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kLinkLoop = "Too many levels of symbolic links";

// The file a node is: the stored file of another spelling's node
// (fuse_fat_case), the node itself otherwise.
std::shared_ptr<FakeNode> file_of(const std::shared_ptr<FakeNode>& n) {
  // The link back to the stored node is weak because that node owns its spellings; a strong one
  // would keep both alive for ever. A null node comes back as null, so callers can test the result
  // alone.
  if (n)
    if (auto stored = n->spelling_of.lock()) return stored;
  return n;
}

std::string upcased(std::string name) {
  for (char& c : name) c = UPCASE(c);
  return name;
}

// Writes are held until the next flush, as a real file's buffer holds them:
// a failed flush loses them. Reads see them at once.
class FakeRecordFile final : public RecordFile {
 public:
  FakeRecordFile(FakePlatform& fs, std::shared_ptr<FakeNode> node, std::string name, bool writable,
                 std::size_t record_size)
      : RecordFile(record_size), fs_(fs), node_(file_of(node)), identity_(std::move(node)), name_(std::move(name)),
        writable_(writable) {}
  // Held writes reach the file even when the handle is dropped without a close. No fault is asked
  // for here, and nothing becomes durable.
  ~FakeRecordFile() override { apply(); }
  const std::string& name() const override { return name_; }
  std::int64_t byte_size() override {
    // Held writes may lengthen the file, so they go out first. With none held no flush is counted,
    // which matters to a fault set on the nth flush.
    if ((!pending_.empty() && !flush()) || failed(Op::size)) return -1;
    return static_cast<std::int64_t>(node_->data.size());
  }
  std::int64_t position() const override { return pos_; }
  void seek(std::int64_t record) override { pos_ = record; }
  bool read(std::span<std::uint8_t> out) override {
    if (failed(Op::read)) return false;
    // Newest first, so a record written twice before a flush reads back as last written.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->first == pos_) {
        std::copy(it->second.begin(), it->second.end(), out.begin());
        ++pos_;
        return true;
      }
    }
    // A partly present record counts as past the end: with records of 10 bytes and 25 bytes of
    // data, record 2 would need bytes 20 to 29 and fails. The position then stays where it was.
    const auto at = static_cast<std::size_t>(pos_) * record_size();
    if (at + record_size() > node_->data.size()) {
      error_.clear();  // a short read has no system error
      return false;
    }
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(at), record_size(), out.begin());
    ++pos_;
    return true;
  }
  bool write(std::span<const std::uint8_t> in) override {
    // Refused before fails() is asked, so writes to a read-only handle are not counted.
    if (!writable_) {
      error_ = "Bad file descriptor";
      return false;
    }
    if (failed(Op::write)) return false;
    pending_.emplace_back(pos_, std::vector<std::uint8_t>(in.begin(), in.end()));
    ++pos_;
    return true;
  }
  bool flush() override {
    if (failed(Op::flush)) {
      pending_.clear();
      return false;
    }
    apply();
    return true;
  }
  bool sync() override {
    // One sync counts as a flush and then a sync, and a failed flush ends it before the second.
    // The whole node becomes durable, with whatever other handles have flushed to it; its name
    // does not.
    if (!flush() || failed(Op::sync)) return false;
    node_->durable = node_->data;
    return true;
  }
  bool close() override { return flush() && !failed(Op::close); }
  bool read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) override {
    // Works on the node directly: writes still held by write() are not seen, and neither the
    // position nor last_error() changes. The reason goes to the caller's own string.
    const std::lock_guard<std::recursive_mutex> hold(fs_.file_mutex());
    if (fs_.fails(Op::read, name_, &reason)) return false;
    const auto at = static_cast<std::size_t>(first) * record_size();
    if (at + out.size() > node_->data.size()) {
      reason.clear();
      return false;
    }
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    return true;
  }
  bool write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) override {
    const std::lock_guard<std::recursive_mutex> hold(fs_.file_mutex());
    if (!writable_) {
      reason = "Bad file descriptor";
      return false;
    }
    if (fs_.fails(Op::write, name_, &reason)) return false;
    const auto at = static_cast<std::size_t>(first) * record_size();
    // A gap is filled with zero bytes: writing record 3 of a file that holds only record 0 leaves
    // records 1 and 2 all zero.
    if (node_->data.size() < at + in.size()) node_->data.resize(at + in.size());
    std::copy(in.begin(), in.end(), node_->data.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  bool truncate(std::int64_t records) override {
    // Held writes are dropped, not applied, and this also holds when the truncation then fails.
    pending_.clear();
    if (failed(Op::truncate)) return false;
    node_->data.resize(static_cast<std::size_t>(records) * record_size());
    // The next write appends.
    pos_ = records;
    return true;
  }
  // Taken from the node the name reached, so under fuse_fat_case two spellings of one file share
  // their data but have different ids.
  FileId id() override { return FakePlatform::id_of(*identity_); }
  std::string last_error() const override { return error_; }
  std::string persist_failure() override {
    const std::lock_guard<std::recursive_mutex> hold(fs_.file_mutex());
    const auto it = fs_.persist_failures.find(name_);
    return it == fs_.persist_failures.end() ? std::string() : it->second;
  }

 private:
  // error_ is set only when a fault strikes; a success leaves the earlier text in place.
  bool failed(Op op) { return fs_.fails(op, name_, &error_); }
  void apply() {
    // Applied in the order written, so the last write to a record wins.
    for (const auto& [record, bytes] : pending_) {
      const auto at = static_cast<std::size_t>(record) * record_size();
      if (node_->data.size() < at + bytes.size()) node_->data.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), node_->data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pending_.clear();
  }

  FakePlatform& fs_;
  std::shared_ptr<FakeNode> node_;      // the file: its data
  std::shared_ptr<FakeNode> identity_;  // the node its name reached: its identity
  std::string name_;
  bool writable_;
  std::int64_t pos_ = 0;
  // Record numbers with their bytes, oldest first.
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> pending_;
  std::string error_;
};

// Text is only ever appended, at the end the file has when the flush comes. Two handles on one
// file therefore interleave by flush, not by write.
class FakeTextFile final : public TextFile {
 public:
  FakeTextFile(FakePlatform& fs, const std::shared_ptr<FakeNode>& node, std::string name)
      : fs_(fs), node_(file_of(node)), name_(std::move(name)) {}
  ~FakeTextFile() override { apply(); }
  const std::string& name() const override { return name_; }
  bool write(std::string_view text) override {
    if (failed(Op::write)) return false;
    pending_.append(text);
    return true;
  }
  bool flush() override {
    if (failed(Op::flush)) {
      pending_.clear();
      return false;
    }
    apply();
    return true;
  }
  bool sync() override {
    if (!flush() || failed(Op::sync)) return false;
    node_->durable = node_->data;
    return true;
  }
  bool close() override { return flush() && !failed(Op::close); }
  std::string last_error() const override { return error_; }

 private:
  bool failed(Op op) { return fs_.fails(op, name_, &error_); }
  void apply() {
    node_->data.insert(node_->data.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

  FakePlatform& fs_;
  std::shared_ptr<FakeNode> node_;
  std::string name_;
  std::string pending_;
  std::string error_;
};

// Holds references to the output string and to the "full" flag, so a change of the flag takes
// effect at the next write. Console calls do not go through fails() and are not counted.
class ConsoleFile final : public TextFile {
 public:
  ConsoleFile(std::string& out, const bool& full) : out_(out), full_(full) {}
  const std::string& name() const override { return name_; }
  bool write(std::string_view text) override {
    if (full_) return false;
    out_.append(text);
    return true;
  }
  bool flush() override { return !full_; }
  bool sync() override { return true; }
  bool close() override { return true; }
  std::string last_error() const override { return {}; }

 private:
  std::string& out_;
  const bool& full_;
  std::string name_ = "standard output";
};

// The lock is a count on the node, held for the life of this object. It therefore follows the file
// through a rename.
class FakeLock final : public FileLock {
 public:
  explicit FakeLock(std::shared_ptr<FakeNode> node) : node_(std::move(node)) { ++node_->locks; }
  ~FakeLock() override { --node_->locks; }
  FileId id() const override { return FakePlatform::id_of(*node_); }
  const std::shared_ptr<FakeNode>& node() const { return node_; }

 private:
  std::shared_ptr<FakeNode> node_;
};

// The directory part of a name, up to and including its last "/".
std::string directory_of(const std::string& name) {
  // "data/wp.sys" gives "data/", and "wp.sys" gives an empty string, so a file name can be
  // appended to either.
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

const char* op_name(Op op) {
  switch (op) {
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::flush: return "flush";
    case Op::sync: return "sync";
    case Op::close: return "close";
    case Op::size: return "size";
    case Op::truncate: return "truncate";
    case Op::open: return "open";
    case Op::create: return "create";
    case Op::lock: return "lock";
    case Op::erase: return "erase";
    case Op::rename: return "rename";
    case Op::link: return "link";
    case Op::replace: return "replace";
    case Op::sync_directory: return "sync_directory";
  }
  return "?";
}

// Until a remount gives it a number, a node is known by its own address on device 1, so its
// identity survives a rename. Inode 0 means that no remount has happened.
FileId FakePlatform::id_of(const FakeNode& node) {
  if (node.mounted.inode != 0) return node.mounted;
  return {1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&node))};
}

void FakePlatform::remount(std::uint64_t device) {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A small number from the name alone (as a directory position would be):
  // the same name gets the same number at every mount, whichever file it
  // holds.
  for (auto* table : {&files, &durable_files})
    for (const auto& [name, n] : *table) {
      // For the name "A": 7 * 31 + 65 = 282, stored as 283. The added 1 keeps the number from
      // being 0, which id_of() reads as no number. Names are upcased first, so spellings that
      // differ only in case give the same number.
      std::uint64_t number = 7;
      for (const char c : upcased(name)) number = number * 31 + static_cast<unsigned char>(c);
      n->mounted = FileId{device, number % 100000 + 1};
    }
}

// Links are not followed: a symbolic link is reported as itself. The id belongs to the spelling
// asked for, the owner and mode to the stored file.
NameStatus FakePlatform::name_status(const std::string& name) {
  NameStatus status;
  const auto n = node(name);
  if (!n) return status;
  status.kind = file_kind(name);
  status.id = id_of(*n);
  const auto file = file_of(n);
  status.owner = FileOwner{file->uid, file->gid, file->mode};
  return status;
}

FakePlatform::FakePlatform(std::vector<std::string> args, std::string program)
    : console_(std::make_unique<ConsoleFile>(out, console_full)), error_(std::make_unique<ConsoleFile>(err, error_full_)) {
  parameters_.push_back(std::move(program));
  for (auto& a : args) parameters_.push_back(std::move(a));
}

// Brings a name to the form the table uses, by its text alone and without looking at links. With
// cwd "/w", "../w/a.sys" becomes "/w/../w/a.sys", then "/w/a.sys", and finally "a.sys". A relative
// name without such dots is returned untouched.
std::string FakePlatform::normal(const std::string& name) const {
  if (name.empty()) return name;
  const bool absolute = name[0] == '/';
  if (!absolute && name.find("./") == std::string::npos && name != "." && name != "..") return name;
  std::string path = absolute || cwd.empty() ? name : cwd + "/" + name;
  std::vector<std::string> parts;
  // Runs once more at the very end to take the last part. After a closing slash that part is empty
  // and is dropped, so "/data/" becomes "/data".
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // An empty first part marks an absolute path and must stay, so ".." at the root goes
      // nowhere: "/../a" is "/a".
      if (!parts.empty() && !parts.back().empty()) parts.pop_back();
    } else if (part != "." && !(part.empty() && !parts.empty())) {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + parts[i];
  // Names below the current directory become relative, so that both ways of writing them find one
  // entry.
  if (!cwd.empty() && out.starts_with(cwd + "/")) return out.substr(cwd.size() + 1);
  return out;
}

// With fold_case all names are stored in upper case. With fuse_fat_case the stored spelling is
// kept: if "Wp.Sys" is there, "wp.sys" leads to it, while an exact match goes first. A name that
// matches nothing is returned as given, and so a new file gets the spelling it was created with.
std::string FakePlatform::key(const std::string& raw) const {
  const std::string name = normal(raw);
  if (fold_case) return upcased(name);
  if (!fuse_fat_case || files.count(name)) return name;
  const std::string folded = upcased(name);
  for (const auto& [stored, n] : files)
    if (upcased(stored) == folded) return stored;
  return name;
}

// Under fuse_fat_case another spelling of a stored file yields a node of its own. It is made once
// and kept by the stored node, so repeated lookups give the same identity. That node holds no
// data: whoever wants contents, owner or attributes must go through file_of().
std::shared_ptr<FakeNode> FakePlatform::node(const std::string& raw) const {
  const std::string name = normal(raw);
  const std::string k = key(name);
  const auto it = files.find(k);
  if (it == files.end()) return nullptr;
  if (k == name || !fuse_fat_case) return it->second;
  std::shared_ptr<FakeNode>& spelling = it->second->spellings[name];
  if (!spelling) {
    spelling = std::make_shared<FakeNode>();
    spelling->kind = it->second->kind;
    spelling->spelling_of = it->second;
  }
  return spelling;
}

// Only the last part is corrected; the directory stays as typed. With "data/WP.SYS" stored,
// "DATA/wp.sys" gives "DATA/WP.SYS".
std::optional<std::string> FakePlatform::stored_spelling(const std::string& name) {
  if (!fuse_fat_case) return std::nullopt;
  const std::string k = key(name);
  if (!files.count(k)) return std::nullopt;
  return name.substr(0, name.find_last_of('/') + 1) + k.substr(k.find_last_of('/') + 1);
}

// Up to 40 links are followed. The 41st lookup may still find the file, but if it finds another
// link the answer is null, the same as for a missing file.
std::shared_ptr<FakeNode> FakePlatform::followed(const std::string& name) const {
  std::string path = name;
  for (int links = 0; links <= 40; ++links) {
    auto n = node(path);
    const auto file = file_of(n);
    if (!n || file->kind != FakeNode::Kind::symlink) return n;
    // A relative target starts from the link's own directory: "etc/WP.SYS" pointing to
    // "../data/wp.sys" gives "etc/../data/wp.sys", which normal() shortens to "data/wp.sys" at the
    // next lookup.
    path = (!file->target.empty() && file->target[0] == '/') ? file->target : directory_of(path) + file->target;
  }
  return nullptr;
}

// Called once the operation is over, whether it worked or not, so the hook sees the table as the
// call left it.
void FakePlatform::record(const std::string& call) {
  calls.push_back(call);
  if (after_call) after_call(call);
}

// The file counts as synced from the start, name and contents, and so outlives a crash.
void FakePlatform::put(const std::string& name, std::vector<std::uint8_t> data) {
  auto n = std::make_shared<FakeNode>();
  n->data = std::move(data);
  n->durable = n->data;
  durable_files[key(name)] = n;
  files[key(name)] = std::move(n);
}

// A file whose directory was not synced after its creation is gone, and one renamed since then is
// back under its old name. A name that was synced without its contents comes back with the
// contents of the last sync, or empty if there was none.
void FakePlatform::crash() {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  files = durable_files;
  for (auto& [name, n] : files) {
    n->data = n->durable;
    n->locks = 0;
  }
  interrupt = false;
}

bool FakePlatform::sync_directory(const std::string& file, std::string& reason) {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string dir = directory_of(key(file));
  // Counted under the directory, such as "data/", so a fault for it must name that and not the
  // file.
  if (fails(Op::sync_directory, dir, &reason)) return false;
  // A name is in the directory when it holds no further "/".
  const auto in_dir = [&dir](const std::string& name) {
    return name.starts_with(dir) && name.find('/', dir.size()) == std::string::npos;
  };
  // The directory's durable names are replaced as a whole, which makes erasures last as well as
  // new names. Files in subdirectories are left alone.
  std::erase_if(durable_files, [&](const auto& entry) { return in_dir(entry.first); });
  for (const auto& [name, n] : files)
    if (in_dir(name)) durable_files[name] = n;
  return true;
}

// Enters the current table only: a crash before sync_directory removes the entry.
void FakePlatform::put_kind(const std::string& name, FakeNode::Kind kind, std::string target) {
  auto n = std::make_shared<FakeNode>();
  n->kind = kind;
  n->target = std::move(target);
  files[key(name)] = std::move(n);
}

bool FakePlatform::exists(const std::string& name) const { return node(name) != nullptr; }

// Shows what has been flushed, not what a handle still holds. The reference lasts only as long as
// the node, so it must not be kept across an erase.
const std::vector<std::uint8_t>& FakePlatform::data(const std::string& name) const {
  const auto n = file_of(node(name));
  if (!n) throw std::runtime_error("no file " + name);
  return n->data;
}

std::string FakePlatform::text(const std::string& name) const {
  const auto& d = data(name);
  return std::string(d.begin(), d.end());
}

// An empty file name adds up the calls on all files.
int FakePlatform::count(Op op, const std::string& file) const {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  int n = 0;
  for (const auto& [site, calls] : counts_)
    if (site.first == op && (file.empty() || site.second == key(file))) n += calls;
  return n;
}

// Each call is counted before anything else, then the hook runs, so a fault the hook adds can
// strike this very call. A fault strikes once: with nth 2 and seen at 0, the first matching call
// passes, the second fails and the third passes again. An empty file name in a fault matches every
// file.
bool FakePlatform::fails(Op op, const std::string& file, std::string* reason) {
  const std::lock_guard<std::recursive_mutex> hold(mutex_);
  const int nth = ++counts_[{op, key(file)}];
  if (on_call) on_call(op, file, nth);
  bool fail = false;
  // No early exit: each matching fault must count the call even if another has already struck. If
  // several strike, the last one's reason stays.
  for (Fault& f : faults) {
    if (f.op != op || (!f.file.empty() && key(f.file) != key(file))) continue;
    if (++f.seen == f.nth) {
      fail = true;
      if (reason) *reason = f.reason;
    }
  }
  return fail;
}

int FakePlatform::overlay_init(const std::string& path) {
  overlay_names.push_back(path);
  return overlay_names.size() == 1 ? overlay_result_first : overlay_result_second;
}

// Links are refused here like FIFOs, with not_regular and no reason text; a caller that wants the
// target goes through resolve_links() first.
bool FakePlatform::openable(const std::shared_ptr<FakeNode>& n, OpenError& error) const {
  if (!n) {
    error.reason = kNoSuchFile;
    return false;
  }
  switch (file_of(n)->kind) {
    case FakeNode::Kind::regular:
      return true;
    case FakeNode::Kind::directory:
      error.reason = kIsADirectory;
      return false;
    case FakeNode::Kind::fifo:
    case FakeNode::Kind::symlink:
      error.not_regular = true;
      return false;
  }
  return false;
}

Opened<RecordFile> FakePlatform::open_records(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const auto n = node(name);
  // The standing refusals come before fails(), so an open that one of them stops is not counted
  // and uses up no fault.
  if (!openable(n, out.error)) return out;
  if (in_use.count(name)) {
    out.error = OpenError{"The process cannot access the file because it is being used by another process", false,
                          true};
    return out;
  }
  if (unopenable.count(name)) {
    out.error.reason = kPermissionDenied;
    return out;
  }
  // No reason is asked for, so an open that fails by a fault reports kFaultReason, whatever text
  // the fault carries.
  if (fails(Op::open, name)) {
    out.error.reason = kFaultReason;
    return out;
  }
  out.file = std::make_unique<FakeRecordFile>(*this, n, name, true, record_size);
  opened_for_writing.push_back(name);
  return out;
}

// Does not look at in_use or unopenable, and leaves opened_for_writing alone.
Opened<RecordFile> FakePlatform::open_records_readonly(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const auto n = node(name);
  if (!openable(n, out.error)) return out;
  if (fails(Op::open, name)) {
    out.error.reason = kFaultReason;
    return out;
  }
  out.file = std::make_unique<FakeRecordFile>(*this, n, name, false, record_size);
  return out;
}

// The node starts with nothing durable and its name is only in the current table. To outlive a
// crash with its contents, the file needs both a sync and a sync_directory.
std::shared_ptr<FakeNode> FakePlatform::make_node(const std::string& name, const FileOwner& owner) {
  auto n = std::make_shared<FakeNode>();
  n->mode = owner.mode;
  n->uid = owner.uid;
  n->gid = owner.gid;
  files[key(name)] = n;
  return n;
}

Opened<RecordFile> FakePlatform::create_records(const std::string& name, std::size_t record_size,
                                                const FileOwner& owner, bool exclusive) {
  Opened<RecordFile> out;
  auto n = node(name);
  if (uncreatable.count(name)) {
    out.error.reason = kPermissionDenied;
    return out;
  }
  // Tested before the kind, so an exclusive creation reports a directory in the way as existing
  // too.
  if (n && exclusive) {
    out.error.reason = kFileExists;
    return out;
  }
  if (n && !openable(n, out.error)) return out;
  if (fails(Op::create, name)) {
    out.error.reason = kFaultReason;
    return out;
  }
  if (n) {
    // Emptied in place: the node keeps its identity, owner and mode, other open handles see it
    // empty, and the old contents stay durable until the next sync. The owner passed in counts for
    // new files only.
    file_of(n)->data.clear();
  } else {
    n = make_node(name, owner);
    out.created = true;
  }
  out.file = std::make_unique<FakeRecordFile>(*this, n, name, true, record_size);
  return out;
}

// Takes the same steps as create_records(), without the exclusive case.
Opened<TextFile> FakePlatform::create_text(const std::string& name, const FileOwner& owner) {
  Opened<TextFile> out;
  auto n = node(name);
  if (uncreatable.count(name)) {
    out.error.reason = kPermissionDenied;
    return out;
  }
  if (n && !openable(n, out.error)) return out;
  if (fails(Op::create, name)) {
    out.error.reason = kFaultReason;
    return out;
  }
  if (n) {
    file_of(n)->data.clear();
  } else {
    n = make_node(name, owner);
    out.created = true;
  }
  out.file = std::make_unique<FakeTextFile>(*this, n, name);
  return out;
}

FileKind FakePlatform::file_kind(const std::string& name) {
  const auto n = file_of(node(name));
  if (!n) return FileKind::none;
  switch (n->kind) {
    case FakeNode::Kind::regular: return FileKind::regular;
    case FakeNode::Kind::directory: return FileKind::directory;
    default: return FileKind::other;
  }
}

// Follows links, unlike name_status(), so a link and its target give the same id.
std::optional<FileId> FakePlatform::file_id(const std::string& name) {
  const auto n = followed(name);
  if (!n) return std::nullopt;
  return id_of(*n);
}

ResolvedName FakePlatform::resolve_links(const std::string& name) {
  if (!follows_links) return {name, {}, true};
  std::string path = name;
  for (int links = 0;; ++links) {
    const auto n = file_of(node(path));
    // A missing first name is no failure and comes back as it is; only a link that leads to
    // nothing is one. Failures carry the name as first given, not the path reached.
    if (!n) return links == 0 ? ResolvedName{name, {}, true} : ResolvedName{name, kNoSuchFile, false};
    if (n->kind != FakeNode::Kind::symlink) return {path, {}, true};
    // 40 links have been followed and this is one more: the same limit as in followed().
    if (links == 40) return {name, kLinkLoop, false};
    path = (!n->target.empty() && n->target[0] == '/') ? n->target : directory_of(path) + n->target;
  }
}

LockAttempt FakePlatform::lock_file(const std::string& name) {
  LockAttempt out;
  const auto n = node(name);
  if (!openable(n, out.error)) return out;
  if (fails(Op::lock, name)) {
    out.error.reason = kFaultReason;
    return out;
  }
  // A held lock is reported as busy, not as an error. The count is on the name's own node, so
  // under fuse_fat_case two spellings of a file are locked separately.
  if (n->locked_by_other || n->locks > 0) {
    out.busy = true;
    return out;
  }
  out.lock = std::make_unique<FakeLock>(n);
  return out;
}

std::optional<std::string> FakePlatform::other_writer(const FileLock& lock) {
  // The cast requires a lock that came from lock_file().
  const auto& n = static_cast<const FakeLock&>(lock).node();
  if (n->writer.empty()) return std::nullopt;
  return n->writer;
}

FileOwner FakePlatform::owner_of(const FileLock& lock) {
  const auto n = file_of(static_cast<const FakeLock&>(lock).node());
  return FileOwner{n->uid, n->gid, n->mode};
}

bool FakePlatform::erase(const std::string& name) {
  bool ok = false;
  const auto n = file_of(node(name));
  // fails() comes last, so only an erase that would otherwise work is counted.
  if (n && n->kind != FakeNode::Kind::directory && !undeletable.count(name) && !fails(Op::erase, name)) {
    // Only this name goes: open handles and other hard links keep the node, and the durable table
    // keeps the name until sync_directory.
    files.erase(key(name));
    ok = true;
  }
  record("erase " + name + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::rename(const std::string& from, const std::string& to) {
  bool ok = false;
  if (exists(from) && !exists(to) && !fails(Op::rename, from)) {
    // The node is taken before its name is erased, since afterwards the name leads nowhere.
    // Identity and locks move with it.
    auto n = file_of(node(from));
    files.erase(key(from));
    files[key(to)] = n;
    ok = true;
  }
  record("rename " + from + " " + to + (ok ? "" : " (failed)"));
  return ok;
}

// Both names then share one node, so a write through either shows in both. A system without hard
// links answers unsupported, which is not counted as a link call.
LinkResult FakePlatform::link(const std::string& existing, const std::string& new_name) {
  if (!hard_links) {
    record("link " + existing + " " + new_name + " (unsupported)");
    return LinkResult::unsupported;
  }
  bool ok = false;
  if (exists(existing) && !exists(new_name) && !fails(Op::link, existing)) {
    files[key(new_name)] = file_of(node(existing));
    ok = true;
  }
  record("link " + existing + " " + new_name + (ok ? "" : " (failed)"));
  return ok ? LinkResult::done : LinkResult::failed;
}

bool FakePlatform::copy_file(const std::string& from, const std::string& to) {
  bool ok = false;
  const auto source = file_of(node(from));
  // A planned failure of a copy is an Op::create fault on the new name.
  if (source && source->kind == FakeNode::Kind::regular && !exists(to) && !fails(Op::create, to)) {
    auto copy = std::make_shared<FakeNode>(*source);
    // What belongs to the source's identity is cleared, or the copy would start out locked, in use
    // or with the source's id. Contents, owner, mode and extended attributes stay.
    copy->locks = 0;
    copy->locked_by_other = false;
    copy->writer.clear();
    copy->spellings.clear();
    copy->mounted = FileId{};
    files[key(to)] = copy;
    ok = true;
  }
  record("copy " + from + " " + to + (ok ? "" : " (failed)"));
  return ok;
}

// Unlike rename(), this takes over a name that exists. The former file leaves the table but stays
// alive for handles that have it open.
bool FakePlatform::replace(const std::string& from, const std::string& to, FileLock*) {
  bool ok = false;
  if (exists(from) && !fails(Op::replace, from)) {
    auto n = file_of(node(from));
    files.erase(key(from));
    files[key(to)] = n;
    ok = true;
  }
  record("replace " + from + " " + to + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::same_file(const std::string& a, const std::string& b) {
  const auto na = followed(a), nb = followed(b);
  // Hard links to one node count as the same file; two missing names do not.
  return na && na == nb;
}

std::optional<std::vector<std::string>> FakePlatform::directory_entries(const std::string& directory) {
  if (!lists_directories) return std::nullopt;
  std::string normalised = normal(directory);
  while (normalised.ends_with('/')) normalised.pop_back();
  // An empty prefix stands for the current directory. For "data" the prefix is "data/":
  // "data/wp.sys" is listed as "wp.sys", while "data/old/x" is skipped because the rest still
  // holds a slash.
  const std::string prefix = normalised.empty() || normalised == "." ? std::string() : normalised + "/";
  std::vector<std::string> names;
  for (const auto& [path, node] : files) {
    if (!path.starts_with(prefix)) continue;
    const std::string rest = path.substr(prefix.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

bool FakePlatform::copy_extended_attributes(const std::string& from, const std::string& to) {
  // The source is followed through links, the target is not. Attributes the target already has
  // stay unless the source has one of the same name.
  const auto nf = file_of(followed(from)), nt = file_of(node(to));
  if (!nf || !nt) return false;
  for (const auto& [name, value] : nf->xattrs) nt->xattrs[name] = value;
  return true;
}

}  // namespace quivant::testing
