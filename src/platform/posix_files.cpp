#include "platform/posix_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

off_t offset_of(std::int64_t record) { return static_cast<off_t>(record) * static_cast<off_t>(WP_RECORD_SIZE); }

// Sequential reads are served from a read-ahead buffer; a read anywhere else
// reads just its record. Writes at consecutive positions are gathered into a
// write buffer; any read or size query pushes them out first, and a write
// into the read-ahead window updates the window too, so every read sees the
// latest data.
class PosixRecordFile final : public RecordFile {
 public:
  static constexpr std::size_t kBufferRecords = 512;

  PosixRecordFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixRecordFile() override {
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
    if (!flush()) return false;
    if (pos_ < read_start_ || pos_ >= read_start_ + read_count_) {
      if (pos_ == read_start_ + read_count_) {
        if (!fill(pos_)) return false;
      } else {
        const ssize_t n = read_upto(fd_, out.data(), out.size(), offset_of(pos_));
        if (n != static_cast<ssize_t>(out.size())) return false;
        ++pos_;
        return true;
      }
      if (pos_ >= read_start_ + read_count_) return false;  // end of file: a short read
    }
    const auto at = static_cast<std::size_t>(pos_ - read_start_) * WP_RECORD_SIZE;
    std::memcpy(out.data(), read_buffer_.data() + at, WP_RECORD_SIZE);
    ++pos_;
    return true;
  }

  bool write(const WpBytes& in) override {
    if (pos_ >= read_start_ && pos_ < read_start_ + read_count_) {
      const auto at = static_cast<std::size_t>(pos_ - read_start_) * WP_RECORD_SIZE;
      std::memcpy(read_buffer_.data() + at, in.data(), WP_RECORD_SIZE);
    }
    const std::int64_t pending = static_cast<std::int64_t>(write_buffer_.size() / WP_RECORD_SIZE);
    if (pending > 0 && (pos_ != write_start_ + pending || pending >= static_cast<std::int64_t>(kBufferRecords))) {
      if (!flush()) return false;
    }
    if (write_buffer_.empty()) {
      write_start_ = pos_;
      write_buffer_.reserve(kBufferRecords * WP_RECORD_SIZE);
    }
    write_buffer_.insert(write_buffer_.end(), in.begin(), in.end());
    ++pos_;
    return true;
  }

  bool flush() override {
    if (failed_) return false;
    if (write_buffer_.empty()) return true;
    const bool ok = write_all(fd_, write_buffer_.data(), write_buffer_.size(), offset_of(write_start_));
    write_buffer_.clear();
    if (!ok) failed_ = true;
    return ok;
  }

  bool sync() override { return flush() && ::fsync(fd_) == 0; }

  bool close() override {
    const bool ok = flush();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return ok && closed;
  }

 private:
  bool fill(std::int64_t from) {
    read_buffer_.resize(kBufferRecords * WP_RECORD_SIZE);
    const ssize_t n = read_upto(fd_, read_buffer_.data(), read_buffer_.size(), offset_of(from));
    if (n < 0) {
      read_count_ = 0;
      return false;
    }
    read_start_ = from;
    read_count_ = n / static_cast<ssize_t>(WP_RECORD_SIZE);
    return true;
  }

  int fd_;
  std::string name_;
  std::int64_t pos_ = 0;
  std::vector<std::uint8_t> read_buffer_;
  std::int64_t read_start_ = 0;
  std::int64_t read_count_ = 0;
  std::vector<std::uint8_t> write_buffer_;
  std::int64_t write_start_ = 0;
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
