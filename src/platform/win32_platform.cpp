#include "platform/win32_platform.hpp"

#include "platform/win32_api.hpp"
#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win32_files.hpp"

namespace quivant {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Other programs (the board itself, a backup tool) may go on reading the
// files while the run has them open, and the names stay free to be moved.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The database while the run rewrites it: readers still, writers no more.
constexpr DWORD kShareNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The locked byte: beyond the end of any file, so that it is in no reader's
// way, and inside the signed 64-bit range that file servers mapping the lock
// onto POSIX locks can carry.
constexpr std::uint64_t kLockOffset = 0x7FFF'FFFF'FFFF'FFFEull;

// ERROR_DIRECTORY_NOT_SUPPORTED and FileRenameInfoEx, which not every SDK
// names (or names only for newer targets than this one).
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

OpenError system_error(DWORD code) {
  OpenError error;
  error.reason = win32_error_text(code);
  error.in_use = code == ERROR_SHARING_VIOLATION;
  return error;
}

// Windows refuses a folder opened as a file with "Access is denied"; the
// system's words for the real cause say more, where it has them.
OpenError directory_error() {
  return OpenError{win32_error_text(kErrorDirectoryNotSupported, "Is a directory"), false, false};
}

OpenError not_regular() { return OpenError{{}, true, false}; }

// A symbolic link or a junction stands for another name. Other reparse
// points (a deduplicated file, one kept in the cloud) are the system's own
// way of storing a regular file.
bool stands_for_another_name(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
}

HANDLE create_file(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Opens `name` as a regular file on a disk. A link in the last component is
// not followed and, like a device (NUL, COM1), refused as not_regular; a
// folder is refused with the system's words for it. A file with the
// read-only attribute is refused for writing even where the system would let
// its user write it regardless (backup rights, root under wine). `open_error`
// receives the system's error when the open itself fails.
HANDLE open_regular(const std::string& name, DWORD access, DWORD share, DWORD disposition, OpenError& error,
                    DWORD* open_error = nullptr) {
  const std::wstring wide = win32_wide_name(name);
  if (wide.empty()) {
    if (open_error) *open_error = ERROR_INVALID_NAME;
    error = system_error(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = create_file(wide, access, share, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (open_error) *open_error = e;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    error = e == ERROR_ACCESS_DENIED && folder ? directory_error() : system_error(e);
    return INVALID_HANDLE_VALUE;
  }
  const auto refuse = [&](OpenError why) {
    error = std::move(why);
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  };
  if (::GetFileType(h) != FILE_TYPE_DISK) return refuse(not_regular());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return refuse(system_error(::GetLastError()));
  if (stands_for_another_name(tag)) return refuse(not_regular());
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(directory_error());
  if ((access & GENERIC_WRITE) && (tag.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return refuse(system_error(ERROR_ACCESS_DENIED));
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Opened as it is stored, such a file shows its stub; opened again
    // through the system's filter, its data. It exists now, whatever the
    // first open was asked to do.
    ::CloseHandle(h);
    h = create_file(wide, access, share, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) error = system_error(::GetLastError());
  }
  return h;
}

// Opens for creation: a new file, or with !exclusive an existing regular
// file, emptied only once it is known to be one that the run may write.
HANDLE create_regular(const std::string& name, DWORD access, bool exclusive, bool& created, OpenError& error) {
  created = false;
  DWORD open_error = 0;
  HANDLE h = open_regular(name, access, kShareAll, CREATE_NEW, error, &open_error);
  if (h != INVALID_HANDLE_VALUE) {
    created = true;
    return h;
  }
  if (exclusive || (open_error != ERROR_FILE_EXISTS && open_error != ERROR_ALREADY_EXISTS)) return h;
  error = {};
  h = open_regular(name, access, kShareAll, OPEN_EXISTING, error);
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    error = system_error(::GetLastError());
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The lock lives as long as its handle: closing it, or the end of the
// process however it ends, lets the byte go.
class Win32Lock final : public FileLock {
 public:
  Win32Lock(HANDLE handle, FileId id) : handle_(handle), id_(id) {}
  ~Win32Lock() override { give_up(); }
  Win32Lock(const Win32Lock&) = delete;
  Win32Lock& operator=(const Win32Lock&) = delete;

  FileId id() const override { return id_; }
  HANDLE handle() const { return handle_; }
  // Closes the handle, and with it the lock, before the object goes.
  void give_up() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  FileId id_;
};

enum class Renamed { done, refused, unsupported };

// `from` renamed onto `to` with POSIX semantics: the old file behind `to`
// loses its name at once even while handles are open on it, provided every
// one of them lets it be deleted.
Renamed rename_posix_style(const std::wstring& from, const std::wstring& to) {
  const DWORD length = ::GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (length == 0) return Renamed::refused;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(to.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return Renamed::refused;
  full.resize(written);
  // The name follows the fixed part of the structure in the same buffer.
  const std::size_t name_bytes = full.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, full.data(), name_bytes);

  const HANDLE h = create_file(from, DELETE | SYNCHRONIZE, kShareAll, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return Renamed::refused;
  const bool ok = ::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
  const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(h);
  if (ok) return Renamed::done;
  // Older Windows, FAT, network drives, wine.
  if (e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION)
    return Renamed::unsupported;
  return Renamed::refused;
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

// Which file `name` names, following links. No access rights are asked
// for, so that a file another program holds open still answers; the backup
// flag lets folders answer too.
std::optional<FileId> identity_of(const std::string& name) {
  const std::wstring wide = win32_wide_name(name);
  if (wide.empty()) return std::nullopt;
  const HANDLE h = create_file(wide, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = win32_file_id(h);
  ::CloseHandle(h);
  return id;
}

// Set by the console control handler. The system calls the handler on a
// thread of its own with nothing but the event, so it can reach only what
// is static; this flag is the one piece of such state, and the platform
// hands it out read-only.
std::atomic<bool> interrupt_requested{false};

BOOL WINAPI on_console_control(DWORD event) {
  // Closing the window, logging off and shutting down keep the default:
  // the process ends.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupt_requested.store(true, std::memory_order_relaxed);
  return TRUE;  // handled: the run stops at its next record, as a stop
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
  // Without a standard output (a detached process, a closed handle) the
  // handle is null or invalid and every console write fails, as does one to
  // a pipe whose reader went; the run goes on. No signal comes of either,
  // and no file the run opens can take the handle's place.
  console_ = make_win32_text_file(::GetStdHandle(STD_OUTPUT_HANDLE), "standard output", false, true);
  parameters_.push_back(program_path(argc, argv));
  for (int i = 1; i < argc; ++i) parameters_.emplace_back(argv[i]);
  // Ctrl-C and Ctrl-Break end the run at the next record, as a stop.
  (void)::SetConsoleCtrlHandler(on_console_control, TRUE);
}

Win32Platform::~Win32Platform() {
  (void)console_->flush();
  (void)::SetConsoleCtrlHandler(on_console_control, FALSE);
}

const std::atomic<bool>& Win32Platform::interrupted() { return interrupt_requested; }


std::int32_t Win32Platform::free_heap() { return win32_free_memory(); }

Opened<RecordFile> Win32Platform::open_records(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const HANDLE h = open_regular(name, GENERIC_READ | GENERIC_WRITE, kShareNoWriters, OPEN_EXISTING, out.error);
  if (h != INVALID_HANDLE_VALUE) out.file = make_win32_record_file(h, name, record_size);
  return out;
}

Opened<RecordFile> Win32Platform::open_records_readonly(const std::string& name, std::size_t record_size) {
  Opened<RecordFile> out;
  const HANDLE h = open_regular(name, GENERIC_READ, kShareAll, OPEN_EXISTING, out.error);
  if (h != INVALID_HANDLE_VALUE) out.file = make_win32_record_file(h, name, record_size);
  return out;
}

Opened<RecordFile> Win32Platform::create_records(const std::string& name, std::size_t record_size, const FileOwner&,
                                                 bool exclusive) {
  Opened<RecordFile> out;
  const HANDLE h = create_regular(name, GENERIC_READ | GENERIC_WRITE, exclusive, out.created, out.error);
  if (h != INVALID_HANDLE_VALUE) out.file = make_win32_record_file(h, name, record_size);
  return out;
}

Opened<TextFile> Win32Platform::create_text(const std::string& name, const FileOwner&) {
  Opened<TextFile> out;
  const HANDLE h = create_regular(name, GENERIC_WRITE, false, out.created, out.error);
  if (h != INVALID_HANDLE_VALUE) out.file = make_win32_text_file(h, name, true);
  return out;
}

FileKind Win32Platform::file_kind(const std::string& name) {
  const std::wstring wide = win32_wide_name(name);
  if (wide.empty()) return FileKind::none;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::none;
  // A device name answers with attributes too; only its handle tells.
  const HANDLE h =
      create_file(wide, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::other;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::directory : FileKind::regular;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  tag.FileAttributes = attributes;
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  const bool tagged = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
  ::CloseHandle(h);
  if (!disk || stands_for_another_name(tag)) return FileKind::other;
  if (!tagged && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return FileKind::other;
  return tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::directory : FileKind::regular;
}

std::optional<FileId> Win32Platform::file_id(const std::string& name) { return identity_of(name); }

LockAttempt Win32Platform::lock_file(const std::string& name) {
  LockAttempt out;
  const HANDLE h = open_regular(name, GENERIC_READ, kShareAll, OPEN_EXISTING, out.error);
  if (h == INVALID_HANDLE_VALUE) return out;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
      out.busy = true;
    } else {
      out.error = system_error(e);
    }
    ::CloseHandle(h);
    return out;
  }
  const std::optional<FileId> id = win32_file_id(h);
  if (!id) {
    out.error = system_error(::GetLastError());
    ::CloseHandle(h);
    return out;
  }
  out.lock = std::make_unique<Win32Lock>(h, *id);
  return out;
}

std::optional<std::string> Win32Platform::other_writer(const FileLock&) { return std::nullopt; }

std::optional<Obstacle> Win32Platform::running_board(const FileLock&) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::optional<DWORD> lowest;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (::_wcsicmp(entry.szExeFile, L"winfbb.exe") == 0 && (!lowest || entry.th32ProcessID < *lowest))
      lowest = entry.th32ProcessID;
  ::CloseHandle(snapshot);
  if (!lowest) return std::nullopt;
  return Obstacle{"process " + std::to_string(*lowest) + " (winfbb.exe)", {}};
}

FileOwner Win32Platform::owner_of(const FileLock& lock) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(static_cast<const Win32Lock&>(lock).handle(), &info)) return FileOwner{};
  return FileOwner{0, 0, (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0644u};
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

LinkResult Win32Platform::link(const std::string& existing, const std::string& new_name) {
  const std::wstring wide_existing = win32_wide_name(existing);
  const std::wstring wide_new = win32_wide_name(new_name);
  if (wide_existing.empty() || wide_new.empty()) return LinkResult::failed;
  if (::CreateHardLinkW(wide_new.c_str(), wide_existing.c_str(), nullptr) != 0) return LinkResult::done;
  // File systems without hard links (FAT, exFAT) refuse the call itself.
  const DWORD error = ::GetLastError();
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? LinkResult::unsupported
                                                                          : LinkResult::failed;
}

bool Win32Platform::copy_file(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32_wide_name(from);
  const std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  if (!::CopyFileW(wide_from.c_str(), wide_to.c_str(), TRUE)) return false;  // TRUE: fails if `to` exists
  const HANDLE h = ::CreateFileW(wide_to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  const bool durable = h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) != 0;
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!durable) ::DeleteFileW(wide_to.c_str());
  return durable;
}

bool Win32Platform::replace(const std::string& from, const std::string& to, FileLock* held) {
  const std::wstring wide_from = win32_wide_name(from);
  const std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  // One rename that swaps the name over: the name never goes missing.
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // Refused because the old file is open somewhere (or read-only, which
  // the rename below refuses as well).
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  switch (rename_posix_style(wide_from, wide_to)) {
    case Renamed::done:
      return true;
    case Renamed::refused:
      return false;
    case Renamed::unsupported:
      break;
  }
  // Without that rename, an open handle on the old file always refuses it:
  // this run's own lock on it goes first. The new file, which the run has
  // locked too, takes the name in the same step; a run that locks the old
  // file in between finds the name gone from under it, or keeps it open and
  // makes this rename fail.
  if (held) static_cast<Win32Lock*>(held)->give_up();
  return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32Platform::same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> ia = identity_of(a), ib = identity_of(b);
  return ia && ib && *ia == *ib;
}

// What goes over: the attributes a sysop sets by hand and the file's
// discretionary ACL, the list of who may do what with it. What does not: the
// owner and group (the new file is its creator's, and giving it away takes
// privileges a batch run should not hold), the audit list and integrity
// label (the same), alternate data streams (the marks that browsers and
// scanners leave there belong to the old file's history), compression and
// encryption (the new file's own) and the times.
bool Win32Platform::copy_extended_attributes(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32_wide_name(from);
  std::wstring wide_to = win32_wide_name(to);
  if (wide_from.empty() || wide_to.empty()) return false;
  const DWORD source = ::GetFileAttributesW(wide_from.c_str());
  const DWORD target = ::GetFileAttributesW(wide_to.c_str());
  if (source == INVALID_FILE_ATTRIBUTES || target == INVALID_FILE_ATTRIBUTES) return false;
  // A work file that is a link leads into a file that is not the run's.
  if (target & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  bool copied = false;

  // The list first: where the system keeps the read-only flag in the
  // permissions (wine), setting the list would clear it again. Entries the
  // old file had from its folder come from the folder again; a list that
  // inherits nothing stays so.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide_from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isolated =
        ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (isolated ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (::SetNamedSecurityInfoW(wide_to.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS)
      copied = true;
    ::LocalFree(descriptor);
  }

  // The archive flag stays set, as on any file just written, so that
  // backups take the new database; the rest (compressed, encrypted...)
  // belong to the file itself.
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kSettable = kCopied | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  DWORD attributes = ((target & kSettable) & ~kCopied) | (source & kCopied);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (::SetFileAttributesW(wide_to.c_str(), attributes)) copied = true;
  return copied;
}

// The file systems of Windows keep their changes of names in their own
// journal: there is no folder for a program to flush.
bool Win32Platform::sync_directory(const std::string&, std::string&) { return true; }

std::string Win32Platform::today() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                static_cast<unsigned>(now.wDay));
  return buf;
}

std::string Win32Platform::local_time() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  // The offset from UTC now, daylight saving time included.
  TIME_ZONE_INFORMATION zone;
  const DWORD mode = ::GetTimeZoneInformation(&zone);
  long bias = mode == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
  if (mode == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (mode == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const long east = -bias;  // minutes east of UTC
  const long magnitude = east < 0 ? -east : east;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld%02ld", static_cast<unsigned>(now.wYear),
                static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
                static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond), east < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return buf;
}

// The CPUs this process may run on: its affinity mask (start /affinity
// narrows it), not the machine's count.
unsigned Win32Platform::cpu_count() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::optional<std::string> Win32Platform::environment(const std::string& name) {
  const DWORD size = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::string value(size, '\0');
  const DWORD got = ::GetEnvironmentVariableA(name.c_str(), value.data(), size);
  value.resize(got);
  return value;
}

}  // namespace quivant
