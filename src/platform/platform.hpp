#pragma once
// Every effect on the outside world goes through Platform: the operating
// system's version, the overlay and EMS start-up results, the free heap, the
// command line, files, erase, rename, the clock and standard output.
// PosixPlatform is the real one; tests use FakePlatform.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quivant {

inline constexpr std::size_t WP_RECORD_SIZE = 194;
using WpBytes = std::array<std::uint8_t, WP_RECORD_SIZE>;

// A file of fixed 194-byte records, addressed by record number (from 0).
// Offsets are record number x 194 in 64-bit arithmetic.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // The name the file was opened by, for error messages.
  virtual const std::string& name() const = 0;
  // Number of whole records in the file (a partial tail does not count);
  // -1 if the size cannot be read.
  [[nodiscard]] virtual std::int64_t size() = 0;
  virtual std::int64_t position() const = 0;
  // Moves the current position; no I/O happens until the next read or write.
  virtual void seek(std::int64_t record) = 0;
  // Reads the record at the current position and advances by one.
  // False on an I/O error or a short read (nothing is advanced then).
  [[nodiscard]] virtual bool read(WpBytes& out) = 0;
  // Writes the record at the current position and advances by one. Writes may
  // be buffered; a buffered failure shows at the next flush, sync or close.
  [[nodiscard]] virtual bool write(const WpBytes& in) = 0;
  // A hint that `record` will be read soon; it may start fetching it.
  virtual void will_read(std::int64_t record) { (void)record; }
  // Hands buffered writes to the operating system.
  [[nodiscard]] virtual bool flush() = 0;
  // flush() and then makes the data durable (fsync).
  [[nodiscard]] virtual bool sync() = 0;
  // flush() and close; the object must not be used afterwards.
  [[nodiscard]] virtual bool close() = 0;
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
};

// Overlay manager's EMS switch results.
enum class EmsResult { ok, io_error, no_driver, no_memory };

class Platform {
 public:
  virtual ~Platform() = default;

  virtual int os_major_version() = 0;
  // Zero on success, as the overlay manager reports it.
  virtual int overlay_init(const std::string& path) = 0;
  virtual EmsResult overlay_ems() = 0;
  // Free heap bytes as a signed 32-bit number (clamped, never wrapped).
  virtual std::int32_t free_heap() = 0;
  // Parameter 0 is the program's own path; 1... the command line as typed.
  virtual const std::vector<std::string>& parameters() = 0;

  // An existing file, for reading and writing; nullptr if it cannot be opened so.
  virtual std::unique_ptr<RecordFile> open_record_file(const std::string& name) = 0;
  // Created, or emptied if it exists; nullptr on failure.
  virtual std::unique_ptr<RecordFile> create_record_file(const std::string& name) = 0;
  virtual std::unique_ptr<TextFile> create_text_file(const std::string& name) = 0;
  virtual TextFile& console() = 0;

  // False if the file could not be erased.
  virtual bool erase(const std::string& name) = 0;
  // Renames; fails (false) when the source is missing or the target exists.
  // Never replaces an existing file.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Gives `existing` the second name `new_name`; fails when new_name exists,
  // the source is missing, or the file system has no hard links.
  virtual bool link(const std::string& existing, const std::string& new_name) = 0;
  // Renames `from` onto `to` in one step, atomically replacing `to`.
  virtual bool replace(const std::string& from, const std::string& to) = 0;
  // True when both names exist and are the same file (hard or symbolic link).
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
  // Gives `to` the permission bits and, where allowed, the owner and group of
  // `from`. False only when the permission bits could not be set.
  virtual bool copy_attributes(const std::string& from, const std::string& to) = 0;
  // Makes the directory entries of the directory holding `file` durable.
  virtual bool sync_directory(const std::string& file) = 0;
  // Names compare case-insensitively on this platform.
  virtual bool names_fold_case() const { return false; }

  // Today's local date as YYYY-MM-DD.
  virtual std::string today() = 0;
};

}  // namespace quivant
