#include "platform/win32_files.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quivant {
namespace {

// Console writes of more than a few tens of kilobytes fail on older Windows;
// files and pipes do not mind the smaller pieces.
constexpr std::size_t kMaxWrite = 32 * 1024;

bool write_all(HANDLE handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, kMaxWrite));
    if (!::WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool seek_to(HANDLE handle, std::int64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return ::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

bool write_all_at(HANDLE handle, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  return seek_to(handle, offset) && write_all(handle, data, size);
}

// Reads up to `size` bytes at `offset`; the count read, or -1 on error.
std::int64_t read_upto(HANDLE handle, std::uint8_t* data, std::size_t size, std::int64_t offset) {
  if (!seek_to(handle, offset)) return -1;
  std::size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!::ReadFile(handle, data + got, static_cast<DWORD>(size - got), &n, nullptr)) return -1;
    if (n == 0) break;  // end of file
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t offset_of(std::int64_t record) { return record * static_cast<std::int64_t>(WP_RECORD_SIZE); }

// Sequential reads are served from a read-ahead buffer; a read anywhere else
// reads just its record. Writes at consecutive positions are gathered into a
// write buffer; any read or size query pushes them out first, and a write
// into the read-ahead window updates the window too, so every read sees the
// latest data.
class Win32RecordFile final : public RecordFile {
 public:
  static constexpr std::size_t kBufferRecords = 512;

  Win32RecordFile(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~Win32RecordFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      (void)flush();
      ::CloseHandle(handle_);
    }
  }

  const std::string& name() const override { return name_; }

  std::int64_t size() override {
    if (!flush()) return -1;
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(handle_, &bytes)) return -1;
    return bytes.QuadPart / static_cast<std::int64_t>(WP_RECORD_SIZE);
  }

  std::int64_t position() const override { return pos_; }
  void seek(std::int64_t record) override { pos_ = record; }

  bool read(WpBytes& out) override {
    if (!flush()) return false;
    if (pos_ < read_start_ || pos_ >= read_start_ + read_count_) {
      if (pos_ == read_start_ + read_count_) {
        if (!fill(pos_)) return false;
      } else {
        const std::int64_t n = read_upto(handle_, out.data(), out.size(), offset_of(pos_));
        if (n != static_cast<std::int64_t>(out.size())) return false;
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
    const bool ok = write_all_at(handle_, write_buffer_.data(), write_buffer_.size(), offset_of(write_start_));
    write_buffer_.clear();
    if (!ok) failed_ = true;
    return ok;
  }

  bool sync() override { return flush() && ::FlushFileBuffers(handle_) != 0; }

  bool close() override {
    const bool ok = flush();
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok && closed;
  }

 private:
  bool fill(std::int64_t from) {
    read_buffer_.resize(kBufferRecords * WP_RECORD_SIZE);
    const std::int64_t n = read_upto(handle_, read_buffer_.data(), read_buffer_.size(), offset_of(from));
    if (n < 0) {
      read_count_ = 0;
      return false;
    }
    read_start_ = from;
    read_count_ = n / static_cast<std::int64_t>(WP_RECORD_SIZE);
    return true;
  }

  HANDLE handle_;
  std::string name_;
  std::int64_t pos_ = 0;
  std::vector<std::uint8_t> read_buffer_;
  std::int64_t read_start_ = 0;
  std::int64_t read_count_ = 0;
  std::vector<std::uint8_t> write_buffer_;
  std::int64_t write_start_ = 0;
  bool failed_ = false;
};

// The text already holds its CR LF line ends: the bytes go out as they are.
class Win32TextFile final : public TextFile {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  Win32TextFile(HANDLE handle, std::string name, bool owned, bool console)
      : handle_(handle), name_(std::move(name)), owned_(owned), console_(console) {}
  ~Win32TextFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      (void)flush();
      if (owned_) ::CloseHandle(handle_);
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
    const bool ok = write_all(handle_, buffer_.data(), buffer_.size());
    buffer_.clear();
    // The console goes on after a failed write: the operator may have closed it.
    if (!ok && !console_) failed_ = true;
    return ok;
  }

  bool sync() override { return flush() && ::FlushFileBuffers(handle_) != 0; }

  bool close() override {
    const bool ok = flush();
    const bool closed = !owned_ || ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok && closed;
  }

 private:
  HANDLE handle_;
  std::string name_;
  bool owned_;
  bool console_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<RecordFile> make_win32_record_file(Win32Handle handle, std::string name) {
  return std::make_unique<Win32RecordFile>(static_cast<HANDLE>(handle), std::move(name));
}

std::unique_ptr<TextFile> make_win32_text_file(Win32Handle handle, std::string name, bool owned, bool console) {
  return std::make_unique<Win32TextFile>(static_cast<HANDLE>(handle), std::move(name), owned, console);
}

}  // namespace quivant
