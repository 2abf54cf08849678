#include "platform/posix_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <vector>

namespace quivant {
namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes at `offset`; the count read, or -1 on error.
ssize_t read_upto(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// A page of a mapping that cannot be read (an I/O error, or the file cut
// short by another process) raises SIGBUS. While a copy from a mapping is
// under way the handler jumps back into it, so the read fails like a failed
// pread; at any other time the signal keeps its default action.
thread_local sigjmp_buf* volatile bus_error_jump = nullptr;

void on_bus_error(int signal) {
  if (bus_error_jump != nullptr) siglongjmp(*bus_error_jump, 1);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_bus_error_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    // Not blocked inside the handler: the jump out leaves the mask as it is.
    action.sa_flags = SA_NODEFER;
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

bool copy_from_map(void* to, const std::uint8_t* from, std::size_t bytes) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    bus_error_jump = nullptr;
    return false;
  }
  // The fences keep the compiler from moving the copy out from under the
  // guard: the handler reads the pointer behind its back.
  bus_error_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bus_error_jump = nullptr;
  return true;
}

off_t offset_of(std::int64_t record) { return static_cast<off_t>(record) * static_cast<off_t>(WP_RECORD_SIZE); }

// One window of consecutive records is kept in memory. Reading on from the
// end of the window refills it (read-ahead); a read anywhere else reads just
// its record. Writes into the window, or just past its end, land in the
// window and mark a dirty range that goes to the file in one write when the
// window moves, before any other read of the file, and at flush. So the
// in-place rewrites of a sequential pass and the appends to a new file cost
// one system call per window, and every read sees the latest data.
class PosixRecordFile final : public RecordFile {
 public:
  static constexpr std::int64_t kWindowRecords = 512;

  PosixRecordFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    window_.resize(static_cast<std::size_t>(kWindowRecords) * WP_RECORD_SIZE);
  }
  ~PosixRecordFile() override {
    unmap();
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
  }

  const std::string& name() const override { return name_; }

  std::int64_t size() override {
    if (!flush()) return -1;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size) / static_cast<std::int64_t>(WP_RECORD_SIZE);
  }

  std::int64_t position() const override { return pos_; }
  void seek(std::int64_t record) override { pos_ = record; }

  bool read(WpBytes& out) override {
    if (failed_) return false;
    if (!in_window(pos_)) {
      if (!flush()) return false;
      if (pos_ == start_ + count_) {
        if (!fill(pos_)) return false;
        if (!in_window(pos_)) return false;  // end of file: a short read
      } else if (map_records() > pos_) {
        // Records read out of order (by the transfer pass) come from a
        // read-only mapping: a copy instead of a system call each.
        if (!copy_from_map(out.data(), map_ + offset_of(pos_), WP_RECORD_SIZE)) return false;
        ++pos_;
        return true;
      } else {
        const ssize_t n = read_upto(fd_, out.data(), out.size(), offset_of(pos_));
        if (n != static_cast<ssize_t>(out.size())) return false;
        ++pos_;
        return true;
      }
    }
    std::memcpy(out.data(), slot(pos_), WP_RECORD_SIZE);
    ++pos_;
    return true;
  }

  void will_read(std::int64_t record) override {
    if (map_ != nullptr && record >= 0 && record < static_cast<std::int64_t>(map_bytes_ / WP_RECORD_SIZE)) {
      const std::uint8_t* at = map_ + offset_of(record);
      for (std::size_t line = 0; line < WP_RECORD_SIZE + 64; line += 64) __builtin_prefetch(at + line);
    }
  }

  bool write(const WpBytes& in) override {
    if (failed_) return false;
    if (!in_window(pos_)) {
      if (pos_ == start_ + count_ && count_ < kWindowRecords) {
        ++count_;
      } else {
        if (!flush()) return false;
        start_ = pos_;
        count_ = 1;
      }
    }
    std::memcpy(slot(pos_), in.data(), WP_RECORD_SIZE);
    if (dirty_end_ == dirty_begin_) {
      dirty_begin_ = pos_;
      dirty_end_ = pos_ + 1;
    } else {
      dirty_begin_ = std::min(dirty_begin_, pos_);
      dirty_end_ = std::max(dirty_end_, pos_ + 1);
    }
    ++pos_;
    return true;
  }

  bool flush() override {
    if (failed_) return false;
    if (dirty_end_ == dirty_begin_) return true;
    const auto bytes = static_cast<std::size_t>(dirty_end_ - dirty_begin_) * WP_RECORD_SIZE;
    const bool ok = write_all(fd_, slot(dirty_begin_), bytes, offset_of(dirty_begin_));
    start_writeback(bytes);
    dirty_begin_ = dirty_end_ = 0;
    // Once a write is lost the file is not what the run believes it is.
    if (!ok) failed_ = true;
    return ok;
  }

  bool sync() override { return flush() && ::fsync(fd_) == 0; }

  bool close() override {
    unmap();
    const bool ok = flush();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return ok && closed;
  }

 private:
  bool in_window(std::int64_t record) const { return record >= start_ && record < start_ + count_; }
  std::uint8_t* slot(std::int64_t record) {
    return window_.data() + static_cast<std::size_t>(record - start_) * WP_RECORD_SIZE;
  }

  // Every few megabytes written, the kernel is asked to start writing them
  // to disk in the background, so the sync before the renames does not
  // find the whole file still to be written.
  void start_writeback(std::size_t bytes) {
#ifdef SYNC_FILE_RANGE_WRITE
    unsynced_ += bytes;
    if (unsynced_ >= kWritebackBytes) {
      (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unsynced_ = 0;
    }
#else
    (void)bytes;
#endif
  }

  // Expects no dirty range.
  bool fill(std::int64_t from) {
    const ssize_t n = read_upto(fd_, window_.data(), window_.size(), offset_of(from));
    start_ = from;
    count_ = n < 0 ? 0 : n / static_cast<ssize_t>(WP_RECORD_SIZE);
    return n >= 0;
  }

  // Records the mapping covers, mapping the file on first use; 0 if it
  // cannot be mapped (the reads then fall back to pread).
  std::int64_t map_records() {
    if (!map_tried_) {
      map_tried_ = true;
      struct stat st;
      if (::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(WP_RECORD_SIZE)) {
        install_bus_error_handler();
        void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
        if (m != MAP_FAILED) {
          map_ = static_cast<const std::uint8_t*>(m);
          map_bytes_ = static_cast<std::size_t>(st.st_size);
        }
      }
    }
    return static_cast<std::int64_t>(map_bytes_ / WP_RECORD_SIZE);
  }

  void unmap() {
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), map_bytes_);
    map_ = nullptr;
    map_bytes_ = 0;
  }

  static constexpr std::size_t kWritebackBytes = 8u << 20;
  std::size_t unsynced_ = 0;
  bool map_tried_ = false;
  const std::uint8_t* map_ = nullptr;
  std::size_t map_bytes_ = 0;
  int fd_;
  std::string name_;
  std::int64_t pos_ = 0;
  std::vector<std::uint8_t> window_;
  std::int64_t start_ = 0;  // first record of the window
  std::int64_t count_ = 0;  // records the window holds
  std::int64_t dirty_begin_ = 0, dirty_end_ = 0;  // records not yet written, [begin, end)
  bool failed_ = false;
};

class PosixTextFile final : public TextFile {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  PosixTextFile(int fd, std::string name, bool owned, bool console)
      : fd_(fd), name_(std::move(name)), owned_(owned), console_(console) {}
  ~PosixTextFile() override {
    if (fd_ >= 0) {
      (void)flush();
      if (owned_) ::close(fd_);
    }
  }

  const std::string& name() const override { return name_; }

  bool write(std::string_view text) override {
    if (failed_) return false;
    buffer_.append(text);
    return buffer_.size() < kBufferBytes || flush();
  }

  bool flush() override {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    // The console goes on after a failed write: the operator may have closed it.
    if (!ok && !console_) failed_ = true;
    return ok;
  }

  bool sync() override { return flush() && ::fsync(fd_) == 0; }

  bool close() override {
    const bool ok = flush();
    const bool closed = !owned_ || ::close(fd_) == 0;
    fd_ = -1;
    return ok && closed;
  }

 private:
  int fd_;
  std::string name_;
  bool owned_;
  bool console_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<RecordFile> make_posix_record_file(int fd, std::string name) {
  return std::make_unique<PosixRecordFile>(fd, std::move(name));
}

std::unique_ptr<TextFile> make_posix_text_file(int fd, std::string name, bool owned, bool console) {
  return std::make_unique<PosixTextFile>(fd, std::move(name), owned, console);
}

}  // namespace quivant
