#include "platform/win32_platform.hpp"

#include "platform/win32_api.hpp"
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/win32_files.hpp"

namespace quivant {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Other programs (the board itself, a backup tool) may go on reading the
// files while the run has them open, and the names stay free to be moved.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for writing (and reading, if asked). A file with the read-only
// attribute is refused even where the system would let its user write it
// regardless (root, under wine).
HANDLE open_handle(const std::string& name, DWORD access, DWORD disposition) {
  const std::wstring wide = win32_wide_name(name);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The headroom under the memory limit of the job object the process runs
// in, if any (a container, a CI runner): the limit less what this process
// has committed already.
std::uint64_t job_headroom() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr))
    return kUnlimited;
  std::uint64_t limit = kUnlimited;
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit = std::min<std::uint64_t>(limit, job.ProcessMemoryLimit);
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) limit = std::min<std::uint64_t>(limit, job.JobMemoryLimit);
  if (limit == kUnlimited) return kUnlimited;
  PROCESS_MEMORY_COUNTERS usage{};
  usage.cb = sizeof usage;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &usage, sizeof usage)) return limit;
  return usage.PagefileUsage >= limit ? 0 : limit - usage.PagefileUsage;
}

std::string program_path(int argc, char** argv) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return win32_narrow_name(buffer);
    }
    if (buffer.size() >= 32768) break;  // longer than any Win32 path
    buffer.resize(buffer.size() * 2);
  }
  return argc > 0 ? argv[0] : "quivant.exe";
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
};

bool identity_of(const std::string& name, FileIdentity& id) {
  const std::wstring wide = win32_wide_name(name);
  if (wide.empty()) return false;
  // No access rights are asked for, so a file that another program holds
  // open still answers; the backup flag lets directories answer too.
  const HANDLE h = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

std::wstring win32_wide_name(const std::string& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int size = static_cast<int>(name.size());
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), n);
  return wide;
}

std::string win32_narrow_name(const std::wstring& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int size = static_cast<int>(name.size());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, name.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::int32_t win32_free_memory() {
  std::uint64_t free = kUnlimited;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status))
    free = std::min({status.ullAvailPhys, status.ullAvailPageFile, status.ullAvailVirtual});
  free = std::min(free, job_headroom());
  return static_cast<std::int32_t>(std::min<std::uint64_t>(free, std::numeric_limits<std::int32_t>::max()));
}

Win32Platform::Win32Platform(int argc, char** argv) {
  // A batch run must not stop at a "no disk in drive" box that nobody sees.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Every line already ends with CR LF; in text mode the C runtime would
  // make that CR CR LF on anything that goes out through stdout.
  if (::_fileno(stdout) >= 0) (void)::_setmode(::_fileno(stdout), _O_BINARY);
  console_ = make_win32_text_file(::GetStdHandle(STD_OUTPUT_HANDLE), "standard output", false, true);
  parameters_.push_back(program_path(argc, argv));
  for (int i = 1; i < argc; ++i) parameters_.emplace_back(argv[i]);
}

Win32Platform::~Win32Platform() { (void)console_->flush(); }

// Every service the program needs is there on any Windows this builds for:
// the version check is given a level that passes.
int Win32Platform::os_major_version() { return 7; }

// The code is linked into the program itself: nothing to load.
int Win32Platform::overlay_init(const std::string&) { return 0; }

EmsResult Win32Platform::overlay_ems() { return EmsResult::no_driver; }

std::int32_t Win32Platform::free_heap() { return win32_free_memory(); }

std::unique_ptr<RecordFile> Win32Platform::open_record_file(const std::string& name) {
  // A read-only file is refused here, like any file that cannot be written;
  // so is a folder.
  const HANDLE h = open_handle(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Devices such as NUL or COM1 open too, but hold no records.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return nullptr;
  }
  return make_win32_record_file(h, name);
}

std::unique_ptr<RecordFile> Win32Platform::create_record_file(const std::string& name) {
  const HANDLE h = open_handle(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return make_win32_record_file(h, name);
}

std::unique_ptr<TextFile> Win32Platform::create_text_file(const std::string& name) {
  const HANDLE h = open_handle(name, GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return make_win32_text_file(h, name, true);
}

bool Win32Platform::erase(const std::string& name) {
  const std::wstring wide = win32_wide_name(name);
  return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

bool Win32Platform::rename(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32_wide_name(from);
  const std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists;
  // without MOVEFILE_COPY_ALLOWED it never turns into a copy to another drive.
  return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0) != 0;
}

bool Win32Platform::link(const std::string& existing, const std::string& new_name) {
  const std::wstring wide_existing = win32_wide_name(existing);
  const std::wstring wide_new = win32_wide_name(new_name);
  if (wide_existing.empty() || wide_new.empty()) return false;
  // Fails when new_name exists and on file systems without hard links (FAT).
  return ::CreateHardLinkW(wide_new.c_str(), wide_existing.c_str(), nullptr) != 0;
}

bool Win32Platform::replace(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32_wide_name(from);
  const std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  // One rename that swaps the name over: the name never goes missing.
  return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32Platform::same_file(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  if (!identity_of(a, ia) || !identity_of(b, ib)) return false;
  return ia.volume == ib.volume && ia.index_high == ib.index_high && ia.index_low == ib.index_low;
}

bool Win32Platform::copy_attributes(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32_wide_name(from);
  const std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  const DWORD source = ::GetFileAttributesW(wide_from.c_str());
  const DWORD target = ::GetFileAttributesW(wide_to.c_str());
  if (source == INVALID_FILE_ATTRIBUTES || target == INVALID_FILE_ATTRIBUTES) return false;
  // A work file that is a link leads into a file that is not the run's.
  if (target & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  // The attributes a sysop sets by hand. The archive flag stays set, as on
  // any file just written, so that backups take the new database; the rest
  // (compressed, encrypted...) belong to the file itself. Who may open the
  // file is decided by the folder's permissions, which the new file inherits.
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kSettable = kCopied | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  DWORD attributes = ((target & kSettable) & ~kCopied) | (source & kCopied);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(wide_to.c_str(), attributes) != 0;
}

// The file systems of Windows keep their changes of names in their own
// journal: there is no folder for a program to flush.
bool Win32Platform::sync_directory(const std::string&) { return true; }

std::string Win32Platform::today() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                static_cast<unsigned>(now.wDay));
  return buf;
}

}  // namespace quivant
