#pragma once
// The real platform on Windows.
//
// File names are taken as the bytes the operator typed, in the active code
// page (as the C runtime hands over the command line), and converted to
// UTF-16 for the system calls. Names compare without regard to case.

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

class Win32Platform final : public Platform {
 public:
  // `argv` as the C runtime split the command line.
  Win32Platform(int argc, char** argv);
  ~Win32Platform() override;

  std::int32_t free_heap() override;
  const std::vector<std::string>& parameters() override { return parameters_; }

  // The database is opened without write sharing: while the run has it, no
  // other program can open it for writing, and one that already has is
  // reported as in_use. Readers may go on reading and the name may still be
  // moved.
  Opened<RecordFile> open_records(const std::string& name, std::size_t record_size) override;
  Opened<RecordFile> open_records_readonly(const std::string& name, std::size_t record_size) override;
  // `owner` has no meaning here: a new file takes the permissions its folder
  // hands down.
  Opened<RecordFile> create_records(const std::string& name, std::size_t record_size, const FileOwner& owner,
                                    bool exclusive) override;
  Opened<TextFile> create_text(const std::string& name, const FileOwner& owner) override;
  TextFile& console() override { return *console_; }
  // A symbolic link or junction, and a device name (NUL, COM1), is `other`.
  FileKind file_kind(const std::string& name) override;
  std::optional<FileId> file_id(const std::string& name) override;
  // A byte-range lock on one byte far beyond the end of any file, so that
  // the lock keeps out no reader.
  LockAttempt lock_file(const std::string& name) override;
  // Always nothing: the database's open without write sharing does this job.
  std::optional<std::string> other_writer(const FileLock& lock) override;
  // Any running winfbb.exe: the board holds its own White Pages file open
  // only now and then, and whatever tree it works on, a sort under it would
  // make its record numbers wrong.
  std::optional<Obstacle> running_board(const FileLock& lock) override;
  // Owner and group 0; the permission bits 0444 for a file with the
  // read-only attribute, 0644 otherwise.
  FileOwner owner_of(const FileLock& lock) override;

  bool erase(const std::string& name) override;
  bool rename(const std::string& from, const std::string& to) override;
  LinkResult link(const std::string& existing, const std::string& new_name) override;
  bool copy_file(const std::string& from, const std::string& to) override;
  // A name whose file is open anywhere, even only under this process's own
  // lock, cannot be renamed onto in the ordinary way. The rename with POSIX
  // semantics can (NTFS on current Windows). Where that is missing, this
  // process's own locks on the file that `to` names are given up just
  // before the rename: the replacement is a run's last step. Another
  // program that has `to` open still makes it fail.
  bool replace(const std::string& from, const std::string& to, FileLock* held = nullptr) override;
  bool same_file(const std::string& a, const std::string& b) override;
  bool copy_extended_attributes(const std::string& from, const std::string& to) override;
  bool sync_directory(const std::string& file, std::string& reason) override;
  bool names_fold_case() const override { return true; }
  std::string today() override;
  std::string local_time() override;
  // Set by Ctrl-C and Ctrl-Break at the console.
  const std::atomic<bool>& interrupted() override;
  unsigned cpu_count() override;
  std::optional<std::string> environment(const std::string& name) override;

 private:
  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
};

// A name in the active code page as UTF-16; empty if it is not valid there.
std::wstring win32_wide_name(const std::string& name);
// The reverse, for names the system hands back.
std::string win32_narrow_name(const std::wstring& name);

// Free memory of this process: the least of the available physical memory,
// commit charge and address space, and the headroom under a job object's
// memory limit, clamped to 0 ... 2147483647. Exposed for tests.
std::int32_t win32_free_memory();

}  // namespace quivant
