#include "platform/posix_files.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/buffered_files.hpp"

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
std::int64_t read_upto(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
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
  return static_cast<std::int64_t>(got);
}

// A page of a mapping that cannot be read (an I/O error, or the file cut
// short by another process) raises SIGBUS. While a copy from a mapping is
// under way the handler jumps back into it, so the read fails like a failed
// pread; at any other time the signal keeps its default action.
thread_local sigjmp_buf* volatile bus_error_jump = nullptr;

void on_bus_error(int signal) {
  if (bus_error_jump != nullptr) {
    // The jump does not restore the signal mask (saving it would cost a
    // system call for every guarded copy): the signal is let through again
    // here, whether or not the system blocked it for the handler, so that
    // a later fault is caught as this one was.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    siglongjmp(*bus_error_jump, 1);
  }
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

// Runs `access`, a read of a mapping, under the guard; false if a bus error
// cut it short. `access` must own nothing that needs destroying: the jump
// skips its end.
template <class Access>
bool guarded(const Access& access) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    bus_error_jump = nullptr;
    return false;
  }
  // The fences keep the compiler from moving the access out from under the
  // guard: the handler reads the pointer behind its back.
  bus_error_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  access();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bus_error_jump = nullptr;
  return true;
}

// A copy out of a mapping; false if a bus error cut it short.
bool copy_from_map(void* to, const void* from, std::size_t bytes) {
  return guarded([&] { std::memcpy(to, from, bytes); });
}

// A comparison with a mapping; false if a bus error cut it short.
bool compare_with_map(const void* map, const void* expected, std::size_t bytes, bool& same) {
  return guarded([&] { same = std::memcmp(map, expected, bytes) == 0; });
}

class PosixRecordFile final : public BufferedRecordFile {
 public:
  PosixRecordFile(int fd, std::string name, std::size_t record_size, DurabilityCalls calls)
      : BufferedRecordFile(std::move(name), record_size), fd_(fd), calls_(calls) {}
  ~PosixRecordFile() override {
    if (fd_ >= 0) {
      (void)flush();
      unmap();
      ::close(fd_);
    }
  }

 protected:
  std::int64_t os_read(std::int64_t offset, std::uint8_t* data, std::size_t size) override {
    return read_upto(fd_, data, size, static_cast<off_t>(offset));
  }
  bool os_write(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
    return write_all(fd_, data, size, static_cast<off_t>(offset));
  }
  std::int64_t os_size() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }
  bool os_sync() override { return calls_.fsync(fd_) == 0; }
  bool os_persist(std::string& error) override {
    if (calls_.fdatasync(fd_) == 0) return true;
    error = posix_error_text(errno);
    return false;
  }
  bool os_close() override {
    unmap();
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  // Only for files read in order (the erased records): a mapping made
  // before would not cover the new end.
  bool os_truncate(std::int64_t bytes) override { return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0; }
  FileId os_id() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  std::string os_error() const override { return posix_error_text(errno); }
  std::string os_io_error() const override { return posix_error_text(EIO); }

  // Records read out of order (by the transfer pass) come from a read-only
  // mapping: a copy instead of a system call each.
  Mapped os_read_mapped(std::int64_t record, std::span<std::uint8_t> out) override {
    if (record >= map_records()) return Mapped::unavailable;
    return copy_from_map(out.data(), map_ + offset_of(record), out.size()) ? Mapped::done : Mapped::failed;
  }

  Mapped os_compare_mapped(std::int64_t first, std::span<const std::uint8_t> expected, bool& same) override {
    const auto records = static_cast<std::int64_t>(expected.size() / record_size());
    if (first < 0 || first + records > map_records()) return Mapped::unavailable;
    return compare_with_map(map_ + offset_of(first), expected.data(), expected.size(), same) ? Mapped::done
                                                                                             : Mapped::failed;
  }

  void os_prefetch(std::int64_t record) override {
    if (record < 0 || record >= map_records()) return;
    const std::uint8_t* at = map_ + offset_of(record);
    for (std::size_t line = 0; line < record_size() + 64; line += 64) __builtin_prefetch(at + line);
  }

  // The writes so far start going to disk in the background, so the sync
  // before the renames does not find the whole file still to be written.
  void os_start_writeback() override {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  // Records the mapping covers, mapping the file on first use; 0 if it cannot
  // be mapped (the reads then fall back to pread).
  std::int64_t map_records() {
    // The first out-of-order read maps the file, whichever thread makes it.
    std::call_once(map_once_, [this] {
      struct stat st;
      if (::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(record_size())) {
        install_bus_error_handler();
        void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) {
          map_ = static_cast<const std::uint8_t*>(m);
          map_bytes_ = static_cast<std::size_t>(st.st_size);
        }
      }
    });
    return static_cast<std::int64_t>(map_bytes_ / record_size());
  }

  void unmap() {
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), map_bytes_);
    map_ = nullptr;
    map_bytes_ = 0;
  }

  int fd_;
  DurabilityCalls calls_;
  std::once_flag map_once_;
  const std::uint8_t* map_ = nullptr;
  std::size_t map_bytes_ = 0;
};

class PosixTextFile final : public BufferedTextFile {
 public:
  PosixTextFile(int fd, std::string name, bool owned, bool console)
      : BufferedTextFile(std::move(name), console), fd_(fd), owned_(owned) {}
  ~PosixTextFile() override {
    if (fd_ >= 0) {
      (void)flush();
      if (owned_) ::close(fd_);
    }
  }

 protected:
  bool os_write(const char* data, std::size_t size) override { return write_all(fd_, data, size); }
  bool os_sync() override { return ::fsync(fd_) == 0; }
  std::string os_error() const override { return posix_error_text(errno); }
  bool os_close() override {
    const bool ok = !owned_ || ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::string posix_error_text(int error) {
  char buf[256];
  // The GNU strerror_r returns its text; the XSI one fills the buffer.
  const auto result = ::strerror_r(error, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(result), const int> || std::is_same_v<decltype(result), int>) {
    return result == 0 ? std::string(buf) : "error " + std::to_string(error);
  } else {
    return std::string(result);
  }
}

std::unique_ptr<RecordFile> make_posix_record_file(int fd, std::string name, std::size_t record_size,
                                                   DurabilityCalls calls) {
  return std::make_unique<PosixRecordFile>(fd, std::move(name), record_size, calls);
}

std::unique_ptr<TextFile> make_posix_text_file(int fd, std::string name, bool owned, bool console) {
  return std::make_unique<PosixTextFile>(fd, std::move(name), owned, console);
}

}  // namespace quivant
