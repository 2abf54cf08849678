#include "platform/win32_files.hpp"

#include "platform/win32_api.hpp"

#include <algorithm>
#include <string>

#include "platform/buffered_files.hpp"

namespace quivant {
namespace {

// Console writes of more than a few tens of kilobytes fail on older Windows;
// files and pipes do not mind the smaller pieces.
constexpr std::size_t kMaxWrite = 32 * 1024;

// On failure the thread's last error tells why: a handle that is no handle
// (no console at all) and a pipe whose reader went fail like a full disk.
bool write_all(HANDLE handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, kMaxWrite));
    if (!::WriteFile(handle, bytes, piece, &written, nullptr)) return false;
    if (written == 0) {
      // Success without progress: give the caller an error to report.
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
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

// The largest piece a positioned read or write hands the system at once.
constexpr std::size_t kMaxPiece = 64u << 20;

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// Positioned reads and writes: the offset travels with each call instead of
// through the handle's file pointer, so that threads sharing the handle do
// not move each other's reads.
bool write_all_at(HANDLE handle, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    OVERLAPPED at = at_offset(offset);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, kMaxPiece));
    if (!::WriteFile(handle, data, piece, &written, &at)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

// Reads up to `size` bytes at `offset`; the count read, or -1 on error.
std::int64_t read_upto(HANDLE handle, std::uint8_t* data, std::size_t size, std::int64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at = at_offset(offset + static_cast<std::int64_t>(got));
    DWORD n = 0;
    const auto piece = static_cast<DWORD>(std::min(size - got, kMaxPiece));
    if (!::ReadFile(handle, data + got, piece, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;  // a positioned read from the end on
      return -1;
    }
    if (n == 0) break;  // end of file
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

class Win32RecordFile final : public BufferedRecordFile {
 public:
  Win32RecordFile(HANDLE handle, std::string name, std::size_t record_size)
      : BufferedRecordFile(std::move(name), record_size), handle_(handle) {}
  ~Win32RecordFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      (void)flush();
      ::CloseHandle(handle_);
    }
  }

 protected:
  std::int64_t os_read(std::int64_t offset, std::uint8_t* data, std::size_t size) override {
    return read_upto(handle_, data, size, offset);
  }
  bool os_write(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
    return write_all_at(handle_, data, size, offset);
  }
  std::int64_t os_size() override {
    LARGE_INTEGER bytes;
    return ::GetFileSizeEx(handle_, &bytes) ? bytes.QuadPart : -1;
  }
  bool os_sync() override { return ::FlushFileBuffers(handle_) != 0; }
  bool os_close() override {
    const bool ok = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  bool os_truncate(std::int64_t bytes) override { return seek_to(handle_, bytes) && ::SetEndOfFile(handle_) != 0; }
  FileId os_id() override { return win32_file_id(handle_).value_or(FileId{}); }
  std::string os_error() const override { return win32_error_text(::GetLastError()); }
  std::string os_io_error() const override { return win32_error_text(ERROR_IO_DEVICE); }

 private:
  HANDLE handle_;
};

// The text already holds its CR LF line ends: the bytes go out as they are.
class Win32TextFile final : public BufferedTextFile {
 public:
  Win32TextFile(HANDLE handle, std::string name, bool owned, bool console)
      : BufferedTextFile(std::move(name), console), handle_(handle), owned_(owned) {}
  ~Win32TextFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      (void)flush();
      if (owned_) ::CloseHandle(handle_);
    }
  }

 protected:
  bool os_write(const char* data, std::size_t size) override { return write_all(handle_, data, size); }
  bool os_sync() override { return ::FlushFileBuffers(handle_) != 0; }
  bool os_close() override {
    const bool ok = !owned_ || ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  std::string os_error() const override { return win32_error_text(::GetLastError()); }

 private:
  HANDLE handle_;
  bool owned_;
};

}  // namespace

std::string win32_error_text(unsigned long code, std::string_view fallback) {
  char* text = nullptr;
  // In the language of the user's settings, as the system would show it.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // The messages end in a full stop and CR LF; the stop lines add their own.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (!out.empty()) return out;
  if (!fallback.empty()) return std::string(fallback);
  return "error " + std::to_string(code);
}

std::optional<FileId> win32_file_id(Win32Handle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::unique_ptr<RecordFile> make_win32_record_file(Win32Handle handle, std::string name, std::size_t record_size) {
  return std::make_unique<Win32RecordFile>(static_cast<HANDLE>(handle), std::move(name), record_size);
}

std::unique_ptr<TextFile> make_win32_text_file(Win32Handle handle, std::string name, bool owned, bool console) {
  return std::make_unique<Win32TextFile>(static_cast<HANDLE>(handle), std::move(name), owned, console);
}

}  // namespace quivant
