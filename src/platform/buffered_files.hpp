#pragma once
// The buffering shared by every platform's files. A platform supplies only
// its system calls (positioned read and write, size, sync, close); the
// record window, the dirty range and the text buffer live here once.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

// One window of consecutive records is kept in memory. Reading on from the
// end of the window refills it (read-ahead); a read anywhere else reads just
// its record, through the platform's mapping where it has one. Writes into
// the window, or just past its end, land in the window and mark a dirty
// range that goes to the file in one write when the window moves, before any
// other read of the file, and at flush. So the in-place rewrites of a
// sequential pass and the appends to a new file cost one system call per
// window, and every read sees the latest data. Once a write has failed the
// file stays failed: it is no longer what the run believes it is. Records
// read and written by number (read_at, write_at), from any thread, go past
// the window: a pass uses one way or the other, never both at once.
class BufferedRecordFile : public RecordFile {
 public:
  static constexpr std::int64_t kWindowRecords = 512;

  BufferedRecordFile(std::string name, std::size_t record_size);

  const std::string& name() const override { return name_; }
  std::int64_t byte_size() override;
  std::int64_t position() const override { return pos_; }
  void seek(std::int64_t record) override { pos_ = record; }
  void set_record_size(std::size_t bytes) override;
  bool read(std::span<std::uint8_t> out) override;
  bool write(std::span<const std::uint8_t> in) override;
  void will_read(std::int64_t record) override { os_prefetch(record); }
  bool read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) override;
  bool write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) override;
  bool holds(std::int64_t first, std::span<const std::uint8_t> expected, bool& same, std::string& reason) override;
  void start_writeback() override { os_start_writeback(); }
  bool flush() override;
  void persist() override;
  std::string persist_failure() override {
    const std::lock_guard lock(persist_mutex_);
    return persist_error_;
  }
  bool sync() override;
  bool close() override;
  bool truncate(std::int64_t records) override;
  FileId id() override { return os_id(); }
  std::string last_error() const override { return error_; }

 public:
  // The outcome of a copy through the platform's mapping of the file.
  enum class Mapped { unavailable, done, failed };

 protected:

  // The system calls. Offsets are in bytes.
  // Reads up to `size` bytes; the count read (short only at the end), -1 on error.
  virtual std::int64_t os_read(std::int64_t offset, std::uint8_t* data, std::size_t size) = 0;
  virtual bool os_write(std::int64_t offset, const std::uint8_t* data, std::size_t size) = 0;
  // The file's size in bytes, -1 on error.
  virtual std::int64_t os_size() = 0;
  virtual bool os_sync() = 0;
  // Makes the data written so far durable; thread-safe beside os_read and
  // os_write. Sets `error` on a failure.
  virtual bool os_persist(std::string& error) {
    (void)error;
    return true;
  }
  virtual bool os_close() = 0;
  virtual bool os_truncate(std::int64_t bytes) = 0;
  virtual FileId os_id() = 0;
  // The system's text for the error of the os_ call that just failed.
  virtual std::string os_error() const = 0;
  // The system's text for an input/output error, for a failure that comes
  // with none of its own (a bus error under a mapping, a failed persist).
  virtual std::string os_io_error() const = 0;
  // A read of `record` out of order into `out` (one record) from a mapping
  // of the file, if there is one.
  virtual Mapped os_read_mapped(std::int64_t record, std::span<std::uint8_t> out) {
    (void)record;
    (void)out;
    return Mapped::unavailable;
  }
  // A comparison of the records from `first` on with `expected` through
  // that mapping, if there is one.
  virtual Mapped os_compare_mapped(std::int64_t first, std::span<const std::uint8_t> expected, bool& same) {
    (void)first;
    (void)expected;
    (void)same;
    return Mapped::unavailable;
  }
  virtual void os_prefetch(std::int64_t record) { (void)record; }
  virtual void os_start_writeback() {}

  std::int64_t offset_of(std::int64_t record) const {
    return record * static_cast<std::int64_t>(record_size());
  }

 private:
  bool in_window(std::int64_t record) const { return record >= start_ && record < start_ + count_; }
  std::uint8_t* slot(std::int64_t record) {
    return window_.data() + static_cast<std::size_t>(record - start_) * record_size();
  }
  bool fill(std::int64_t from);  // expects no dirty range
  // The reason of a read or compare through the mapping that a bus error
  // cut short: none where the file no longer holds the records asked for.
  std::string fault_under_mapping(std::int64_t first, std::size_t bytes);
  // Notes the system's error of a failed call; passes the result on.
  bool checked(bool ok) {
    if (!ok) error_ = os_error();
    return ok;
  }

  std::string name_;
  std::string error_;
  std::int64_t pos_ = 0;
  std::vector<std::uint8_t> window_;
  std::int64_t start_ = 0;  // first record of the window
  std::int64_t count_ = 0;  // records the window holds
  std::int64_t dirty_begin_ = 0, dirty_end_ = 0;  // records not yet written, [begin, end)
  bool failed_ = false;
  std::mutex persist_mutex_;
  std::string persist_error_;  // the first failure of persist(), for the next sync()
};

// Text gathered in a buffer and written in large pieces. A failed write makes
// the file fail from then on, except on the console, which goes on after a
// failed write (the operator may have closed it).
class BufferedTextFile : public TextFile {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  BufferedTextFile(std::string name, bool console) : name_(std::move(name)), console_(console) {}

  const std::string& name() const override { return name_; }
  bool write(std::string_view text) override;
  bool flush() override;
  bool sync() override { return flush() && checked(os_sync()); }
  bool close() override;
  std::string last_error() const override { return error_; }

 protected:
  // Writes all of `data` at the end of what was written before.
  virtual bool os_write(const char* data, std::size_t size) = 0;
  virtual bool os_sync() = 0;
  virtual bool os_close() = 0;
  virtual std::string os_error() const = 0;

 private:
  bool checked(bool ok) {
    if (!ok) error_ = os_error();
    return ok;
  }

  std::string name_;
  std::string error_;
  bool console_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace quivant
