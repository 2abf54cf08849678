#include "platform/win32_files.hpp"

#include "platform/win32_api.hpp"

#include <algorithm>

#include "platform/buffered_files.hpp"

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

class Win32RecordFile final : public BufferedRecordFile {
 public:
  Win32RecordFile(HANDLE handle, std::string name) : BufferedRecordFile(std::move(name)), handle_(handle) {}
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

 private:
  HANDLE handle_;
  bool owned_;
};

}  // namespace

std::unique_ptr<RecordFile> make_win32_record_file(Win32Handle handle, std::string name) {
  return std::make_unique<Win32RecordFile>(static_cast<HANDLE>(handle), std::move(name));
}

std::unique_ptr<TextFile> make_win32_text_file(Win32Handle handle, std::string name, bool owned, bool console) {
  return std::make_unique<Win32TextFile>(static_cast<HANDLE>(handle), std::move(name), owned, console);
}

}  // namespace quivant
