/*
 * Opens, locks, renames and copies files by name, and reports failure in the returned value. Opens
 * for records, text and locking share one helper that refuses a final symbolic link and anything
 * but a regular file, so a name that may be a link goes through resolve_links first. lock_file
 * comes before other_writer, running_board and owner_of, which work on the lock's descriptor, not
 * on a name.
 */
#pragma once
// The real platform on Linux and other POSIX hosts.

#include <signal.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv);
  ~PosixPlatform() override;

  std::int32_t free_heap() override;
  const std::vector<std::string>& parameters() override { return parameters_; }

  Opened<RecordFile> open_records(const std::string& name, std::size_t record_size) override;
  Opened<RecordFile> open_records_readonly(const std::string& name, std::size_t record_size) override;
  // Tries an exclusive create first; only if the name exists and exclusive is false is the old
  // file emptied, keeping its owner and mode.
  Opened<RecordFile> create_records(const std::string& name, std::size_t record_size, const FileOwner& owner,
                                    bool exclusive) override;
  Opened<TextFile> create_text(const std::string& name, const FileOwner& owner) override;
  TextFile& console() override { return *console_; }
  std::optional<FileId> console_id() override;
  std::optional<FileId> standard_error_id() override;
  TextFile* standard_error() override { return standard_error_.get(); }
  FileKind file_kind(const std::string& name) override;
  // Follows links, unlike file_kind and name_status, which describe the link itself.
  std::optional<FileId> file_id(const std::string& name) override;
  // Follows at most 40 links: a chain of 40 resolves, a 41st link gives the ELOOP text.
  ResolvedName resolve_links(const std::string& name) override;
  LockAttempt lock_file(const std::string& name) override;
  LockHolder lock_holder(const std::string& name) override;
  // Downcasts the lock unchecked, so it must come from this class's lock_file.
  std::optional<std::string> other_writer(const FileLock& lock) override;
  std::optional<Obstacle> running_board(const FileLock& lock) override;
  FileOwner owner_of(const FileLock& lock) override;
  NameStatus name_status(const std::string& name) override;
  std::uint32_t effective_user() override;
  std::string user_name(std::uint32_t uid) override;

  bool erase(const std::string& name) override;
  // Refuses an existing target, where replace overwrites it.
  bool rename(const std::string& from, const std::string& to) override;
  LinkResult link(const std::string& existing, const std::string& new_name) override;
  bool copy_file(const std::string& from, const std::string& to) override;
  bool replace(const std::string& from, const std::string& to, FileLock* held = nullptr) override;
  bool same_file(const std::string& a, const std::string& b) override;
  // True when there was nothing to copy or at least one attribute was set.
  bool copy_extended_attributes(const std::string& from, const std::string& to) override;
  bool sync_directory(const std::string& file, std::string& reason) override;
  std::optional<std::string> stored_spelling(const std::string& name) override;
  std::optional<std::vector<std::string>> directory_entries(const std::string& directory) override;
  std::optional<std::string> current_directory() override;
  std::string today() override;
  std::string local_time() override;
  const std::atomic<bool>& interrupted() override;
  unsigned cpu_count() override;
  std::optional<std::string> environment(const std::string& name) override;

 private:
  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
  std::unique_ptr<TextFile> standard_error_;
  struct sigaction saved_pipe_ {}, saved_hangup_ {}, saved_file_size_ {}, saved_interrupt_ {}, saved_terminate_ {};
};

}  // namespace quivant
