// The Windows platform layer on a real Windows file system (or wine's), in
// temporary folders: record files, the renames that must fail, hard links,
// case-insensitive names, locks and sharing, the console, and whole runs
// through Win32Platform with paths given by drive letter and backslashes.
#ifdef _WIN32

#include <gtest/gtest.h>

#include "platform/win32_api.hpp"
#include "support/platform_shorthands.hpp"
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "driver/run.hpp"
#include "platform/win32_files.hpp"
#include "platform/win32_platform.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// The files here are of raw records of one size.
constexpr std::size_t kRecord = 194;
using Record = std::array<std::uint8_t, kRecord>;

std::wstring wide(const std::string& name) { return win32_wide_name(name); }

bool exists(const std::string& name) { return ::GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

void set_read_only(const std::string& name, bool on) {
  ASSERT_TRUE(::SetFileAttributesW(wide(name).c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) << name;
}

// A handle of the kind another program would hold on a file.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Handle open_raw(const std::string& name, DWORD access, DWORD share) {
  return Handle(
      ::CreateFileW(wide(name).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<std::uint8_t> file_bytes(const std::string& name) { return bytes_of(read_file(name)); }

// A record whose every byte tells its number, so a misplaced one shows.
Record numbered(std::int64_t n) {
  Record b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((n * 7 + static_cast<std::int64_t>(i)) & 0xFF);
  return b;
}

// The names in `dir`, upper-cased and sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct RunResult {
  int code = -1;
  std::string out;
};

// A temporary folder that is also the current directory (HROUTE.FBB goes
// there), and a real platform on it.
class Win32Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    char program[] = "quivant.exe";
    char* argv[] = {program, nullptr};
    platform_ = std::make_unique<Win32Platform>(1, argv);
  }

  void TearDown() override {
    platform_.reset();
    fs::current_path(saved_cwd_);
    // Read-only files would outlive the folder.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) set_read_only(e.path().string(), false);
  }

  // The full name of a file in the folder: drive letter, backslashes.
  std::string at(const std::string& name) const { return dir_.file(name); }

  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    write_file(at(name), as_text(bytes));
  }

  // A whole run through Win32Platform, in this process, with the console
  // caught in a file of another folder.
  RunResult run_with(std::vector<std::string> args) {
    const std::string capture = scratch_.file("console.txt");
    const HANDLE out = ::CreateFileW(wide(capture).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    args.insert(args.begin(), "quivant.exe");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult result;
    {
      Win32Platform platform(static_cast<int>(args.size()), argv.data());
      result.code = run(platform);
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
    ::CloseHandle(out);
    result.out = read_file(capture);
    return result;
  }

  TempDir dir_;
  TempDir scratch_;
  fs::path saved_cwd_;
  std::unique_ptr<Win32Platform> platform_;
};

// ---- record files --------------------------------------------------------

TEST_F(Win32Layer, RecordsComeBackByNumberAcrossTheBuffers) {
  constexpr std::int64_t kCount = 1500;  // several read-ahead and write buffers
  auto f = create_record_file(*platform_, at("WP.SYS"), kRecord);
  ASSERT_TRUE(f);
  for (std::int64_t n = 0; n < kCount; ++n) ASSERT_TRUE(f->write(numbered(n)));
  ASSERT_TRUE(f->close());
  // A partial record at the end is no record.
  write_file(at("WP.SYS"), read_file(at("WP.SYS")) + std::string(100, 'x'));

  f = open_record_file(*platform_, at("WP.SYS"), kRecord);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), kCount);
  static const std::int64_t kOrder[] = {0, 1, 2, 1499, 700, 511, 512, 513, 0, 1024};
  Record b;
  for (const std::int64_t n : kOrder) {
    f->seek(n);
    ASSERT_TRUE(f->read(b)) << n;
    EXPECT_EQ(b, numbered(n)) << n;
    EXPECT_EQ(f->position(), n + 1);
  }
  // At the end a read fails and the position stays.
  f->seek(kCount);
  EXPECT_FALSE(f->read(b));
  EXPECT_EQ(f->position(), kCount);
  ASSERT_TRUE(f->close());
}

// The build pass reads on sequentially while it rewrites the record just read.
TEST_F(Win32Layer, RewriteInPlaceDuringSequentialReadingIsSeenAtOnce) {
  constexpr std::int64_t kCount = 1200;
  auto f = create_record_file(*platform_, at("WP.SYS"), kRecord);
  ASSERT_TRUE(f);
  for (std::int64_t n = 0; n < kCount; ++n) ASSERT_TRUE(f->write(numbered(n)));
  f->seek(0);
  Record b;
  for (std::int64_t n = 0; n < kCount; ++n) {
    ASSERT_TRUE(f->read(b)) << n;
    ASSERT_EQ(b, numbered(n)) << n;
    if (n % 3 == 0) {
      f->seek(n);
      ASSERT_TRUE(f->write(numbered(n + 100000)));
      ASSERT_EQ(f->position(), n + 1);
    }
  }
  // Appends at the end, then everything again through a fresh handle.
  for (std::int64_t n = kCount; n < kCount + 10; ++n) ASSERT_TRUE(f->write(numbered(n)));
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(f->close());
  f = open_record_file(*platform_, at("WP.SYS"), kRecord);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), kCount + 10);
  for (std::int64_t n = 0; n < kCount + 10; ++n) {
    ASSERT_TRUE(f->read(b)) << n;
    EXPECT_EQ(b, numbered(n < kCount && n % 3 == 0 ? n + 100000 : n)) << n;
  }
  ASSERT_TRUE(f->close());
}

// Record numbers past 2^32 / 194 reach offsets that need all 64 bits.
TEST_F(Win32Layer, FarRecordsUseSixtyFourBitOffsets) {
  const std::string name = at("BIG.SYS");
  {
    // Sparse, so that no file system writes gigabytes of zeros.
    const HANDLE h = ::CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    const bool sparse = ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
    ::CloseHandle(h);
    if (!sparse) GTEST_SKIP() << "no sparse files here";
  }
  constexpr std::int64_t kFar = 23'000'000;  // 4,462,000,000 bytes in
  auto f = open_record_file(*platform_, name, kRecord);
  ASSERT_TRUE(f);
  f->seek(kFar);
  ASSERT_TRUE(f->write(numbered(kFar)));
  f->seek(7);
  ASSERT_TRUE(f->write(numbered(7)));
  EXPECT_EQ(f->size(), kFar + 1);
  Record b;
  f->seek(kFar);
  ASSERT_TRUE(f->read(b));
  EXPECT_EQ(b, numbered(kFar));
  f->seek(7);
  ASSERT_TRUE(f->read(b));
  EXPECT_EQ(b, numbered(7));
  ASSERT_TRUE(f->close());
}

TEST_F(Win32Layer, OnlyAWritableExistingRegularFileOpensAsADatabase) {
  put("RO.SYS", database({Rec::station("QA1XYZ")}));
  set_read_only(at("RO.SYS"), true);
  fs::create_directory(at("DIR.SYS"));
  const std::string denied = win32_error_text(ERROR_ACCESS_DENIED);
  constexpr DWORD kFolder = 0;  // words of their own for a folder, not a bare "denied"
  static const struct {
    const char* name;
    bool in_folder;
    bool not_regular;  // a device: no file at all, so no words of the system
    DWORD reason;
  } kRefused[] = {{"MISSING.SYS", true, false, ERROR_FILE_NOT_FOUND},
                  {"RO.SYS", true, false, ERROR_ACCESS_DENIED},
                  {"DIR.SYS", true, false, kFolder},
                  {"NUL", false, true, 0},
                  {"", false, false, ERROR_INVALID_NAME}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const Opened<RecordFile> opened = platform_->open_records(c.in_folder ? at(c.name) : c.name, kRecord);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error.not_regular, c.not_regular);
    EXPECT_FALSE(opened.error.in_use);
    if (c.not_regular) {
      EXPECT_EQ(opened.error.reason, "");
    } else if (c.reason == kFolder) {
      EXPECT_NE(opened.error.reason, "");
      EXPECT_NE(opened.error.reason, denied);
    } else {
      EXPECT_EQ(opened.error.reason, win32_error_text(c.reason));
    }
  }
  // Nor is a read-only file emptied by creating it anew; it still reads.
  EXPECT_FALSE(create_record_file(*platform_, at("RO.SYS"), kRecord));
  const Opened<TextFile> text = platform_->create_text(at("RO.SYS"), FileOwner{});
  EXPECT_FALSE(text);
  EXPECT_EQ(text.error.reason, denied);
  EXPECT_EQ(record_count(file_bytes(at("RO.SYS"))), 1u);
  Opened<RecordFile> reading = platform_->open_records_readonly(at("RO.SYS"), kRecord);
  ASSERT_TRUE(reading) << reading.error.reason;
  EXPECT_EQ(reading.file->size(), 1);
  EXPECT_FALSE(platform_->open_records_readonly(at("DIR.SYS"), kRecord));
  EXPECT_TRUE(platform_->open_records_readonly("NUL", kRecord).error.not_regular);

  put("WP.SYS", database({Rec::station("QA1XYZ")}));
  EXPECT_TRUE(open_record_file(*platform_, at("WP.SYS"), kRecord));
  // Names are the bytes typed; the case of the letters does not matter.
  EXPECT_TRUE(open_record_file(*platform_, at("wp.sys"), kRecord));
}

TEST_F(Win32Layer, CreatingEmptiesAnExistingFileAndFailsInAMissingFolder) {
  put("WP.$$$", database({Rec::station("QA1XYZ"), Rec::station("QB7ZZ")}));
  auto f = create_record_file(*platform_, at("WP.$$$"), kRecord);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 0);
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(create_record_file(*platform_, at("NOWHERE\\WP.$$$"), kRecord));
  EXPECT_FALSE(create_text_file(*platform_, at("NOWHERE\\WP.LST")));
  EXPECT_EQ(platform_->create_records(at("NOWHERE\\WP.$$$"), kRecord, FileOwner{}, true).error.reason,
            win32_error_text(ERROR_PATH_NOT_FOUND));

  auto t = create_text_file(*platform_, at("WP.LST"));
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->write("one\r\ntwo\r\n"));
  ASSERT_TRUE(t->sync());
  ASSERT_TRUE(t->close());
  // Written as given: no second CR before the line feeds.
  EXPECT_EQ(read_file(at("WP.LST")), "one\r\ntwo\r\n");
}

// `created` tells the run whether it made the file; an exclusive creation
// leaves an existing name and its data alone. The owner has no say here.
TEST_F(Win32Layer, CreationTellsANewFileFromAnEmptiedOne) {
  static const struct {
    const char* what;
    bool exists;
    bool exclusive;
    bool opens;
    bool created;
  } kCases[] = {
      {"new", false, false, true, true},
      {"new, exclusive", false, true, true, true},
      {"existing, emptied", true, false, true, false},
      {"existing, exclusive", true, true, false, false},
  };
  const FileOwner someone_else{1000, 100, 0600};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    (void)platform_->erase(at("WP.$$$"));
    if (c.exists) put("WP.$$$", database({Rec::station("QA1XYZ"), Rec::station("QB7ZZ")}));
    Opened<RecordFile> made = platform_->create_records(at("wp.$$$"), kRecord, someone_else, c.exclusive);
    EXPECT_EQ(static_cast<bool>(made), c.opens);
    EXPECT_EQ(made.created, c.created);
    if (made) {
      EXPECT_EQ(made.file->size(), 0);
      const Record record = numbered(3);
      ASSERT_TRUE(made.file->write(record));
      ASSERT_TRUE(made.file->close());
      EXPECT_EQ(file_bytes(at("WP.$$$")), std::vector<std::uint8_t>(record.begin(), record.end()));
    } else {
      EXPECT_EQ(made.error.reason, win32_error_text(ERROR_FILE_EXISTS));
      EXPECT_EQ(record_count(file_bytes(at("WP.$$$"))), 2u);
    }
  }
  Opened<TextFile> listing = platform_->create_text(at("WP.LST"), someone_else);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing.created);
  ASSERT_TRUE(listing.file->write("listing\r\n"));
  ASSERT_TRUE(listing.file->close());
  listing = platform_->create_text(at("WP.LST"), someone_else);
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing.created);
  ASSERT_TRUE(listing.file->close());
  EXPECT_EQ(read_file(at("WP.LST")), "");
}

// Records appended to the erased-records file are taken back on a stop.
TEST_F(Win32Layer, TruncateCutsTheFileAndDropsWhatIsBuffered) {
  constexpr std::int64_t kOnDisk = 600;  // more than a window
  constexpr std::int64_t kCut = 520;
  auto f = create_record_file(*platform_, at("WP.DEL"), kRecord);
  ASSERT_TRUE(f);
  for (std::int64_t n = 0; n < kOnDisk; ++n) ASSERT_TRUE(f->write(numbered(n)));
  ASSERT_TRUE(f->flush());
  for (std::int64_t n = kOnDisk; n < kOnDisk + 10; ++n) ASSERT_TRUE(f->write(numbered(n)));
  ASSERT_TRUE(f->truncate(kCut));
  EXPECT_EQ(f->byte_size(), kCut * static_cast<std::int64_t>(kRecord));
  EXPECT_EQ(f->position(), kCut);
  Record b;
  EXPECT_FALSE(f->read(b));
  EXPECT_EQ(f->last_error(), "");  // the end of the file, no system error
  ASSERT_TRUE(f->write(numbered(9999)));
  f->seek(kCut - 1);
  ASSERT_TRUE(f->read(b));
  EXPECT_EQ(b, numbered(kCut - 1));
  ASSERT_TRUE(f->close());

  f = open_record_file(*platform_, at("WP.DEL"), kRecord);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), kCut + 1);
  for (std::int64_t n = 0; n <= kCut; ++n) {
    ASSERT_TRUE(f->read(b)) << n;
    ASSERT_EQ(b, numbered(n == kCut ? 9999 : n)) << n;
  }
  ASSERT_TRUE(f->truncate(0));
  EXPECT_EQ(f->size(), 0);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(file_bytes(at("WP.DEL")).size(), 0u);
}

TEST_F(Win32Layer, EveryNameAndHandleOfAFileHasItsId) {
  write_file(at("WP.SYS"), "database");
  write_file(at("OTHER.SYS"), "database");
  ASSERT_EQ(platform_->link(at("WP.SYS"), at("LINKED.SYS")), LinkResult::done);
  const std::optional<FileId> file = platform_->file_id(at("WP.SYS"));
  ASSERT_TRUE(file);
  EXPECT_NE(*file, FileId{});
  std::string forward = at("WP.SYS");
  std::replace(forward.begin(), forward.end(), '\\', '/');

  Opened<RecordFile> writing = platform_->open_records(at("WP.SYS"), kRecord);
  Opened<RecordFile> reading = platform_->open_records_readonly(at("wp.sys"), kRecord);
  LockAttempt locked = platform_->lock_file(at("LINKED.SYS"));
  ASSERT_TRUE(writing);
  ASSERT_TRUE(reading);
  ASSERT_TRUE(locked.lock);
  const struct {
    const char* what;
    std::optional<FileId> id;
  } kSame[] = {
      {"open for writing", writing.file->id()},  {"open for reading", reading.file->id()},
      {"locked", locked.lock->id()},             {"second name", platform_->file_id(at("LINKED.SYS"))},
      {"forward slashes", platform_->file_id(forward)}, {"relative", platform_->file_id("wp.sys")},
  };
  for (const auto& c : kSame) EXPECT_EQ(c.id, file) << c.what;
  EXPECT_NE(platform_->file_id(at("OTHER.SYS")), file);
  EXPECT_FALSE(platform_->file_id(at("MISSING.SYS")));

  Opened<RecordFile> created = platform_->create_records(at("NEW.SYS"), kRecord, FileOwner{}, true);
  ASSERT_TRUE(created);
  EXPECT_EQ(platform_->file_id(at("NEW.SYS")), created.file->id());
  EXPECT_NE(created.file->id(), *file);
}

TEST(Win32ErrorText, IsTheSystemsSentenceWithoutItsFullStop) {
  static const DWORD kCodes[] = {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
                                 ERROR_DISK_FULL, ERROR_WRITE_FAULT};
  std::set<std::string> texts;
  for (const DWORD code : kCodes) {
    const std::string text = win32_error_text(code);
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
    EXPECT_NE(text, "error " + std::to_string(code));
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(kCodes));
  // A code the system has no words for.
  constexpr DWORD kNoSuchError = 0x2000'FFFF;
  EXPECT_EQ(win32_error_text(kNoSuchError), "error 536936447");
  EXPECT_EQ(win32_error_text(kNoSuchError, "no words"), "no words");
}

TEST_F(Win32Layer, AFailedWriteTellsTheSystemsReasonAndAShortReadNone) {
  put("WP.SYS", database({Rec::station("QA1XYZ"), Rec::station("QB7ZZ")}));
  Opened<RecordFile> reading = platform_->open_records_readonly(at("WP.SYS"), kRecord);
  ASSERT_TRUE(reading);
  Record b;
  reading.file->seek(2);
  EXPECT_FALSE(reading.file->read(b));
  EXPECT_EQ(reading.file->last_error(), "");
  // Written into the buffer, refused when it goes to the file.
  reading.file->seek(0);
  ASSERT_TRUE(reading.file->write(numbered(5)));
  EXPECT_FALSE(reading.file->flush());
  EXPECT_EQ(reading.file->last_error(), win32_error_text(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(reading.file->read(b));  // failed for good
  EXPECT_EQ(reading.file->last_error(), win32_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(record_count(file_bytes(at("WP.SYS"))), 2u);
}

TEST_F(Win32Layer, FileKindTellsFilesFoldersAndTheRest) {
  write_file(at("WP.SYS"), "database");
  write_file(at("RO.SYS"), "database");
  set_read_only(at("RO.SYS"), true);
  fs::create_directory(at("DIR.SYS"));
  std::vector<std::pair<std::string, FileKind>> cases = {
      {at("WP.SYS"), FileKind::regular},     {at("wp.sys"), FileKind::regular},
      {at("RO.SYS"), FileKind::regular},     {at("DIR.SYS"), FileKind::directory},
      {dir_.path().string(), FileKind::directory}, {at("MISSING.SYS"), FileKind::none},
      {at("NOWHERE\\WP.SYS"), FileKind::none}, {"", FileKind::none},
      {"NUL", FileKind::other},
  };
  // A symbolic link, where the system lets this user make one (wine makes
  // none, though it says it did).
  constexpr DWORD kAllowUnprivileged = 0x2;
  if (::CreateSymbolicLinkW(wide(at("LINK.SYS")).c_str(), wide(at("WP.SYS")).c_str(), kAllowUnprivileged) &&
      exists(at("LINK.SYS"))) {
    cases.emplace_back(at("LINK.SYS"), FileKind::other);
    const Opened<RecordFile> through = platform_->open_records(at("LINK.SYS"), kRecord);
    EXPECT_FALSE(through);
    EXPECT_TRUE(through.error.not_regular);
  }
  for (const auto& [name, kind] : cases) EXPECT_EQ(platform_->file_kind(name), kind) << name;
}

// ---- one run per database --------------------------------------------------

TEST_F(Win32Layer, TheLockKeepsOutASecondLockButNoReader) {
  const std::vector<std::uint8_t> db = database(clean_records());
  put("WP.SYS", db);
  LockAttempt first = platform_->lock_file(at("WP.SYS"));
  ASSERT_TRUE(first.lock) << first.error.reason;
  EXPECT_FALSE(first.busy);
  EXPECT_EQ(first.lock->id(), platform_->file_id(at("WP.SYS")));
  // A second lock, by any name of the file, fails at once.
  for (const std::string& name : {at("WP.SYS"), at("wp.sys")}) {
    const LockAttempt second = platform_->lock_file(name);
    EXPECT_FALSE(second.lock) << name;
    EXPECT_TRUE(second.busy) << name;
    EXPECT_EQ(second.error.reason, "") << name;
  }
  // Readers read all of it, and the run itself writes it, as before.
  EXPECT_EQ(file_bytes(at("WP.SYS")), db);
  Opened<RecordFile> reading = platform_->open_records_readonly(at("WP.SYS"), kRecord);
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading.file->size(), static_cast<std::int64_t>(record_count(db)));
  Record b;
  for (std::size_t n = 0; n < record_count(db); ++n) {
    ASSERT_TRUE(reading.file->read(b)) << n;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), db.begin() + static_cast<std::ptrdiff_t>(n * kRecord))) << n;
  }
  Opened<RecordFile> writing = platform_->open_records(at("WP.SYS"), kRecord);
  ASSERT_TRUE(writing) << writing.error.reason;
  ASSERT_TRUE(writing.file->write(numbered(1)));
  ASSERT_TRUE(writing.file->sync());
  writing.file->seek(0);
  ASSERT_TRUE(writing.file->read(b));
  EXPECT_EQ(b, numbered(1));
  writing.file.reset();
  reading.file.reset();
  EXPECT_FALSE(platform_->other_writer(*first.lock));
  EXPECT_EQ(platform_->owner_of(*first.lock).mode, 0644u);

  first.lock.reset();
  const LockAttempt again = platform_->lock_file(at("wp.sys"));
  EXPECT_TRUE(again.lock);
  EXPECT_FALSE(again.busy);

  const LockAttempt missing = platform_->lock_file(at("MISSING.SYS"));
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.busy);
  EXPECT_EQ(missing.error.reason, win32_error_text(ERROR_FILE_NOT_FOUND));
  // Only reading is needed for the lock: a read-only file takes one too.
  write_file(at("RO.SYS"), "database");
  set_read_only(at("RO.SYS"), true);
  const LockAttempt read_only = platform_->lock_file(at("RO.SYS"));
  ASSERT_TRUE(read_only.lock);
  EXPECT_EQ(platform_->owner_of(*read_only.lock).mode, 0444u);
}

// The database is opened without write sharing: another program that writes
// it keeps the run out, and while the run has it no program can start to.
TEST_F(Win32Layer, TheDatabaseOpensForWritingOnlyWhereNoOtherProgramWrites) {
  put("WP.SYS", database(clean_records()));
  static const struct {
    const char* what;
    DWORD access;
    DWORD share;
    bool in_use;
  } kOthers[] = {
      {"a reader", GENERIC_READ, kShareAll, false},
      {"a reader that lets others write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"a writer", GENERIC_WRITE, kShareAll, true},
      {"a reader that lets nobody write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, true},
  };
  for (const auto& c : kOthers) {
    SCOPED_TRACE(c.what);
    const Handle other = open_raw(at("WP.SYS"), c.access, c.share);
    ASSERT_TRUE(other.valid());
    const Opened<RecordFile> opened = platform_->open_records(at("WP.SYS"), kRecord);
    EXPECT_EQ(static_cast<bool>(opened), !c.in_use);
    EXPECT_EQ(opened.error.in_use, c.in_use);
    EXPECT_FALSE(opened.error.not_regular);
    if (c.in_use) {
      EXPECT_EQ(opened.error.reason, win32_error_text(ERROR_SHARING_VIOLATION));
    }
    // The change check's reading open minds nobody.
    EXPECT_TRUE(platform_->open_records_readonly(at("WP.SYS"), kRecord));
  }
  Opened<RecordFile> mine = platform_->open_records(at("WP.SYS"), kRecord);
  ASSERT_TRUE(mine);
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(open_raw(at("WP.SYS"), GENERIC_WRITE, kShareAll).valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(open_raw(at("WP.SYS"), GENERIC_READ, kShareAll).valid());
  EXPECT_TRUE(platform_->open_records_readonly(at("WP.SYS"), kRecord));
}

// ---- erase, rename, link, replace -----------------------------------------

TEST_F(Win32Layer, RenameNeverReplacesAnExistingFile) {
  static const struct {
    const char* what;
    const char* from;
    const char* to;
    bool from_exists;
    bool to_exists;  // as "wp.w01", in other letters than the target's
    bool renamed;
  } kCases[] = {
      {"free target", "WP.W00", "WP.W01", true, false, true},
      {"target exists in other letters", "WP.W00", "WP.W01", true, true, false},
      {"source missing", "WP.W00", "WP.W01", false, false, false},
      {"source missing, target exists", "WP.W00", "WP.W01", false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const char* n : {"WP.W00", "WP.W01"}) (void)platform_->erase(at(n));
    if (c.from_exists) write_file(at(c.from), "old generation");
    if (c.to_exists) write_file(at("wp.w01"), "older generation");
    EXPECT_EQ(platform_->rename(at(c.from), at(c.to)), c.renamed);
    EXPECT_EQ(exists(at(c.from)), c.from_exists && !c.renamed);
    if (c.renamed) {
      EXPECT_EQ(read_file(at(c.to)), "old generation");
    }
    if (c.to_exists) {
      EXPECT_EQ(read_file(at(c.to)), "older generation");
    }
    if (c.from_exists && !c.renamed) {
      EXPECT_EQ(read_file(at(c.from)), "old generation");
    }
  }
}

TEST_F(Win32Layer, EraseFailsOnAReadOnlyOrMissingFile) {
  write_file(at("WP.WFF"), "oldest");
  set_read_only(at("WP.WFF"), true);
  EXPECT_FALSE(platform_->erase(at("WP.WFF")));
  EXPECT_TRUE(exists(at("WP.WFF")));
  set_read_only(at("WP.WFF"), false);
  EXPECT_TRUE(platform_->erase(at("wp.wff")));
  EXPECT_FALSE(exists(at("WP.WFF")));
  EXPECT_FALSE(platform_->erase(at("WP.WFF")));
}

TEST_F(Win32Layer, LinkGivesASecondNameAndNeverReplaces) {
  write_file(at("WP.SYS"), "database");
  write_file(at("WP.W01"), "generation 1");
  EXPECT_EQ(platform_->link(at("MISSING.SYS"), at("WP.W00")), LinkResult::failed);
  EXPECT_EQ(platform_->link(at("WP.SYS"), at("wp.w01")), LinkResult::failed);
  EXPECT_EQ(read_file(at("WP.W01")), "generation 1");
  ASSERT_EQ(platform_->link(at("WP.SYS"), at("WP.W00")), LinkResult::done);
  EXPECT_TRUE(platform_->same_file(at("WP.SYS"), at("WP.W00")));
  EXPECT_EQ(read_file(at("WP.W00")), "database");
}

// The replacement without a gap: the database's name moves over to the new
// file in one step while the old file lives on as generation 00.
TEST_F(Win32Layer, ReplaceSwapsTheNameOntoTheNewFile) {
  write_file(at("WP.SYS"), "old database");
  write_file(at("WP.$$$"), "sorted database");
  ASSERT_EQ(platform_->link(at("WP.SYS"), at("WP.W00")), LinkResult::done);
  ASSERT_TRUE(platform_->replace(at("WP.$$$"), at("WP.SYS")));
  EXPECT_EQ(read_file(at("WP.SYS")), "sorted database");
  EXPECT_EQ(read_file(at("WP.W00")), "old database");
  EXPECT_FALSE(exists(at("WP.$$$")));
  EXPECT_FALSE(platform_->same_file(at("WP.SYS"), at("WP.W00")));
  EXPECT_FALSE(platform_->replace(at("WP.$$$"), at("WP.SYS")));
  EXPECT_EQ(read_file(at("WP.SYS")), "sorted database");
}

// At the replacement the run holds locks on both files. Its own lock on the
// old database does not stand in the way; a handle of another program does,
// and the new database keeps its lock under its new name.
TEST_F(Win32Layer, ReplaceGoesThroughTheRunsOwnLocksButNotAnotherProgramsHandle) {
  write_file(at("WP.SYS"), "old database");
  write_file(at("WP.$$$"), "sorted database");
  const LockAttempt old_lock = platform_->lock_file(at("WP.SYS"));
  const LockAttempt new_lock = platform_->lock_file(at("WP.$$$"));
  ASSERT_TRUE(old_lock.lock);
  ASSERT_TRUE(new_lock.lock);
  {
    // A reader that does not let the file be deleted.
    const Handle reader = open_raw(at("WP.SYS"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(platform_->replace(at("WP.$$$"), at("WP.SYS"), old_lock.lock.get()));
    EXPECT_EQ(read_file(at("WP.SYS")), "old database");
    EXPECT_EQ(read_file(at("WP.$$$")), "sorted database");
  }
  ASSERT_TRUE(platform_->replace(at("WP.$$$"), at("WP.SYS"), old_lock.lock.get()));
  EXPECT_EQ(read_file(at("WP.SYS")), "sorted database");
  EXPECT_FALSE(exists(at("WP.$$$")));
  EXPECT_EQ(platform_->file_id(at("WP.SYS")), new_lock.lock->id());
  EXPECT_TRUE(platform_->lock_file(at("WP.SYS")).busy);
}

// ---- names ---------------------------------------------------------------

TEST_F(Win32Layer, SameFileSeesThroughCaseSlashesAndHardLinks) {
  write_file(at("WP.SYS"), "database");
  write_file(at("OTHER.SYS"), "database");
  ASSERT_EQ(platform_->link(at("WP.SYS"), at("LINKED.SYS")), LinkResult::done);
  fs::create_directory(at("SUB"));
  std::string forward = at("WP.SYS");
  std::replace(forward.begin(), forward.end(), '\\', '/');
  static const struct {
    std::string b;
    bool same;
  } kCases[] = {
      {at("WP.SYS"), true},     {at("wp.sys"), true},        {forward, true},
      {at("SUB\\..\\WP.SYS"), true}, {at("LINKED.SYS"), true}, {"WP.SYS", true},  // relative to the folder
      {at("OTHER.SYS"), false}, {at("MISSING.SYS"), false}, {at("SUB"), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(platform_->same_file(at("WP.SYS"), c.b), c.same) << c.b;
  EXPECT_FALSE(platform_->same_file(at("MISSING.SYS"), at("MISSING.SYS")));
  EXPECT_TRUE(platform_->names_fold_case());
}

// An entry of its own in `name`'s access list that denies anonymous logons
// the writing of data: one that no folder hands down.
bool denies_anonymous_writes(const std::string& name) {
  BYTE anonymous[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof anonymous;
  if (!::CreateWellKnownSid(WinAnonymousSid, nullptr, anonymous, &size)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide(name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERITED_ACE)) continue;
    auto* denied = static_cast<ACCESS_DENIED_ACE*>(ace);
    if (::EqualSid(&denied->SidStart, anonymous) && (denied->Mask & FILE_WRITE_DATA)) found = true;
  }
  ::LocalFree(descriptor);
  return found;
}

void deny_anonymous_writes(const std::string& name) {
  BYTE anonymous[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof anonymous;
  ASSERT_TRUE(::CreateWellKnownSid(WinAnonymousSid, nullptr, anonymous, &size));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(wide(name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = FILE_WRITE_DATA;
  entry.grfAccessMode = DENY_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(anonymous);
  PACL changed = nullptr;
  const DWORD made = ::SetEntriesInAclW(1, &entry, dacl, &changed);
  if (made == ERROR_SUCCESS) {
    std::wstring w = wide(name);
    (void)::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, changed,
                                  nullptr);
    ::LocalFree(changed);
  }
  ::LocalFree(descriptor);
  ASSERT_EQ(made, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(Win32Layer, CopyExtendedAttributesCarriesTheFlagsASysopSets) {
  const auto attributes = [](const std::string& name) { return ::GetFileAttributesW(wide(name).c_str()); };
  constexpr DWORD kByHand = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  write_file(at("WP.SYS"), "database");
  write_file(at("WP.$$$"), "sorted");
  ASSERT_TRUE(::SetFileAttributesW(wide(at("WP.SYS")).c_str(), kByHand));
  ASSERT_TRUE(::SetFileAttributesW(wide(at("WP.$$$")).c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(platform_->copy_extended_attributes(at("WP.SYS"), at("WP.$$$")));
  // The archive flag stays, so that a backup takes the new file.
  EXPECT_EQ(attributes(at("WP.$$$")), kByHand | FILE_ATTRIBUTE_ARCHIVE);
  set_read_only(at("WP.SYS"), false);
  EXPECT_TRUE(platform_->copy_extended_attributes(at("WP.SYS"), at("WP.$$$")));
  EXPECT_EQ(attributes(at("WP.$$$")) & kByHand, 0u);
  EXPECT_FALSE(platform_->copy_extended_attributes(at("MISSING.SYS"), at("WP.$$$")));
  EXPECT_FALSE(platform_->copy_extended_attributes(at("WP.SYS"), at("MISSING.SYS")));
  std::string reason;
  EXPECT_TRUE(platform_->sync_directory(at("WP.SYS"), reason)) << reason;
}

// An entry that a sysop gave the database by hand reaches the new file; what
// the folder hands down, it has anyway.
TEST_F(Win32Layer, CopyExtendedAttributesCarriesTheAccessList) {
  write_file(at("ACL.SYS"), "database");
  write_file(at("ACL.$$$"), "sorted");
  deny_anonymous_writes(at("ACL.SYS"));
  if (!denies_anonymous_writes(at("ACL.SYS")))
    GTEST_SKIP() << "no access list of its own kept here (wine makes them from the permission bits)";
  EXPECT_FALSE(denies_anonymous_writes(at("ACL.$$$")));
  EXPECT_TRUE(platform_->copy_extended_attributes(at("ACL.SYS"), at("ACL.$$$")));
  EXPECT_TRUE(denies_anonymous_writes(at("ACL.$$$")));
  EXPECT_EQ(read_file(at("ACL.$$$")), "sorted");
}

// ---- start-up services ---------------------------------------------------

TEST_F(Win32Layer, StartUpServicesPassTheChecks) {
  EXPECT_GE(platform_->os_major_version(), 3);
  EXPECT_EQ(platform_->overlay_init(platform_->parameters()[0]), 0);
  EXPECT_EQ(platform_->overlay_ems(), EmsResult::no_driver);
  EXPECT_GT(platform_->free_heap(), 0);
  EXPECT_GT(win32_free_memory(), 0);
  // Parameter 0 is the program file itself, not what argv[0] said.
  const std::string self = platform_->parameters()[0];
  EXPECT_TRUE(exists(self)) << self;
  EXPECT_NE(self, "quivant.exe");
  const std::string date = platform_->today();
  ASSERT_EQ(date.size(), 10u) << date;
  for (std::size_t i = 0; i < date.size(); ++i)
    EXPECT_TRUE(i == 4 || i == 7 ? date[i] == '-' : std::isdigit(static_cast<unsigned char>(date[i]))) << date;
}

TEST_F(Win32Layer, NamesAreTheBytesTypedInTheActiveCodePage) {
  EXPECT_EQ(win32_wide_name("C:\\FBB\\WP.SYS"), L"C:\\FBB\\WP.SYS");
  EXPECT_EQ(win32_narrow_name(L"C:\\FBB\\WP.SYS"), "C:\\FBB\\WP.SYS");
  EXPECT_EQ(win32_wide_name(""), L"");
  // The program's parameters are handed on as the C runtime split them.
  char program[] = "quivant.exe", h[] = "/h", spec[] = "C:\\FBB\\SYSTEM\\WP\\WP.SYS";
  char* argv[] = {program, h, spec, nullptr};
  Win32Platform p(3, argv);
  ASSERT_EQ(p.parameters().size(), 3u);
  EXPECT_EQ(p.parameters()[1], "/h");
  EXPECT_EQ(p.parameters()[2], "C:\\FBB\\SYSTEM\\WP\\WP.SYS");
}

// ---- whole runs on the Windows layer --------------------------------------

// The database given in the ways a sysop may type it: the work files and
// backups land beside it, HROUTE.FBB in the current directory.
TEST_F(Win32Layer, SortsTheDatabaseWhateverTheSpellingOfItsPath) {
  std::string forward = at("WP.SYS");
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::string kSpellings[] = {at("WP.SYS"), forward, at("wp.sys"), "WP.SYS", at("SUB.DIR\\..\\WP.SYS")};
  fs::create_directory(at("SUB.DIR"));
  for (const std::string& spec : kSpellings) {
    SCOPED_TRACE(spec);
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (!e.is_directory()) fs::remove(e.path());
    put("WP.SYS", database(mixed_records()));
    const RunResult r = run_with({"/H", "/L", "/X", spec});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Renaming files.\r\nDone.\r\n\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\r\r"), std::string::npos);
    EXPECT_EQ(callsigns(file_bytes(at("WP.SYS"))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
    EXPECT_EQ(callsigns(file_bytes(at("WP.W00"))), (std::vector<std::string>{"QB7ZZ", "QC3ABC", "QA1XYZ", "bad"}));
    EXPECT_EQ(record_count(file_bytes(at("WP.DEL"))), 1u);
    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{"HROUTE.FBB", "SUB.DIR", "WP.DEL", "WP.IDX", "WP.LST", "WP.SYS", "WP.W00"}));
    EXPECT_EQ(read_file(at("WP.LST")).find("\r\r"), std::string::npos);
  }
}

TEST_F(Win32Layer, BackupGenerationsMoveUpAndGapsMoveWithThem) {
  put("WP.SYS", database(mixed_records()));
  for (const char* g : {"WP.W00", "WP.W01", "WP.W03", "WP.WFE"}) write_file(at(g), g);
  const RunResult r = run_with({at("WP.SYS")});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(at("WP.W01")), "WP.W00");
  EXPECT_EQ(read_file(at("WP.W02")), "WP.W01");
  EXPECT_FALSE(exists(at("WP.W03")));
  EXPECT_EQ(read_file(at("WP.W04")), "WP.W03");
  EXPECT_EQ(read_file(at("WP.WFF")), "WP.WFE");
  EXPECT_FALSE(exists(at("WP.WFE")));
  EXPECT_EQ(callsigns(file_bytes(at("WP.W00"))).size(), 4u);
  EXPECT_EQ(callsigns(file_bytes(at("WP.SYS"))).size(), 3u);
  EXPECT_FALSE(exists(at("WP.$$$")));
}

// All 256 generations there and the oldest read-only: no rename can go
// through, none overwrites anything, and the replacement that did not
// happen is reported as such.
TEST_F(Win32Layer, FullRotationWithAFixedOldestGenerationMovesNothing) {
  const std::vector<std::uint8_t> db = database(clean_records());
  put("WP.SYS", db);
  std::vector<std::string> generations;
  for (int g = 0; g < 256; ++g) {
    generations.push_back(cat({"WP.W", HEX(g, 2)}));
    write_file(at(generations.back()), generations.back());
  }
  set_read_only(at("WP.WFF"), true);
  const RunResult r = run_with({at("WP.SYS")});
  EXPECT_EQ(r.code, 12) << r.out;
  EXPECT_TRUE(r.out.ends_with(cat({"Renaming files.\r\n*** ERROR 12: Can't replace the database.\r\n",
                                   std::string(13, ' '), at("WP.SYS"), "\r\n"})))
      << r.out;
  EXPECT_EQ(r.out.find("Done."), std::string::npos);
  for (const std::string& g : generations) EXPECT_EQ(read_file(at(g)), g);
  EXPECT_EQ(file_bytes(at("WP.SYS")), db);
  EXPECT_EQ(callsigns(file_bytes(at("WP.$$$"))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QD4K"}));
}

// A work file that is the database under another spelling or another name.
TEST_F(Win32Layer, NameClashesAreFoundWithoutRegardToCase) {
  static const struct {
    const char* what;
    const char* database;
    const char* hard_link;  // a second name of the database, if any
    const char* switches;
    const char* clash;      // the work file named in the message
  } kCases[] = {
      {"generation by name", "wp.w0a", nullptr, "", "wp.W0A"},
      {"target by name", "Wp.$$$", nullptr, "", "Wp.$$$"},
      {"listing by name", "WP.lst", nullptr, "/L", "WP.LST"},
      {"generation as a hard link", "WP.SYS", "wp.w05", "", "WP.W05"},
      {"HROUTE.FBB as a hard link", "WP.SYS", "hroute.fbb", "/H", "HROUTE.FBB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    put(c.database, database(clean_records()));
    if (c.hard_link) {
      ASSERT_EQ(platform_->link(at(c.database), at(c.hard_link)), LinkResult::done);
    }
    std::vector<std::string> args;
    if (*c.switches) args.emplace_back(c.switches);
    args.push_back(at(c.database));
    const std::vector<std::string> before = names_in(dir_.path());
    const RunResult r = run_with(args);
    EXPECT_EQ(r.code, 8);
    const std::string clash = std::string(c.clash) == "HROUTE.FBB" ? c.clash : at(c.clash);
    EXPECT_NE(r.out.find(cat({"*** ERROR 8: Database name clashes with a work file.\r\n", std::string(13, ' '), clash,
                              "\r\n"})),
              std::string::npos)
        << r.out;
    EXPECT_EQ(names_in(dir_.path()), before);
  }
}

TEST_F(Win32Layer, ReadOnlyDatabaseIsNotFound) {
  put("WP.SYS", database(clean_records()));
  set_read_only(at("WP.SYS"), true);
  const RunResult r = run_with({at("WP.SYS")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(cat({"*** ERROR 1: White Pages database not found.\r\n", std::string(13, ' '), at("WP.SYS")})),
            std::string::npos)
      << r.out;
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"WP.SYS"}));
}

// Another run's lock and another program's writing handle stop the run
// before it creates anything.
TEST_F(Win32Layer, ADatabaseLockedOrWrittenElsewhereIsLeftAlone) {
  static const struct {
    const char* what;
    bool lock;  // else a handle open for writing
    int code;
    const char* message;
  } kCases[] = {
      {"another run", true, 9, "*** ERROR 9: Database is in use by another run.\r\n"},
      {"another program", false, 10, "*** ERROR 10: Database is open in another program.\r\n"},
  };
  const std::vector<std::uint8_t> db = database(mixed_records());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    put("WP.SYS", db);
    LockAttempt lock;
    std::optional<Handle> writer;
    if (c.lock) {
      lock = platform_->lock_file(at("WP.SYS"));
      ASSERT_TRUE(lock.lock);
    } else {
      writer.emplace(::CreateFileW(wide(at("WP.SYS")).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(writer->valid());
    }
    const RunResult r = run_with({"/L", at("WP.SYS")});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(cat({c.message, std::string(13, ' '), at("WP.SYS"), "\r\n"})), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"WP.SYS"}));
    EXPECT_EQ(file_bytes(at("WP.SYS")), db);
  }
}

// Without a standard output every console write fails, and the run goes on
// to its end all the same.
TEST_F(Win32Layer, ARunWithoutStandardOutputStillSorts) {
  put("WP.SYS", database(mixed_records()));
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, none);
    std::string spec = at("WP.SYS");
    char program[] = "quivant.exe";
    char* argv[] = {program, spec.data(), nullptr};
    Win32Platform platform(2, argv);
    TextFile& console = platform.console();
    EXPECT_TRUE(console.write("one\r\n"));
    EXPECT_FALSE(console.flush());
    EXPECT_NE(console.last_error(), "");
    EXPECT_TRUE(console.write("two\r\n"));  // not failed for good
    EXPECT_EQ(run(platform), 0);
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_EQ(callsigns(file_bytes(at("WP.SYS"))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  EXPECT_TRUE(exists(at("WP.W01")));
}

// ---- the built program -----------------------------------------------------

// QUIVANT_BINARY names the program as the build saw it; a cross build sees
// wine's Z: drive as the root of the host's file system.
std::string program_file() {
  std::string name = QUIVANT_BINARY;
  if (!name.empty() && name[0] == '/') {
    std::replace(name.begin(), name.end(), '/', '\\');
    name = "Z:" + name;
  }
  return name;
}

// Runs `program` in `dir` with its standard output going to `capture`; its
// exit code, or -1 if it could not be started or did not end in time.
int run_process(const std::string& program, const std::string& dir, const std::string& arguments,
                const std::string& capture, DWORD flags = 0) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = ::CreateFileW(wide(capture).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = wide(cat({"\"", program, "\" ", arguments}));
  PROCESS_INFORMATION process{};
  const std::wstring folder = wide(dir);
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        folder.c_str(), &startup, &process) != 0;
  ::CloseHandle(out);
  if (!started) return -1;
  int code = -1;
  if (::WaitForSingleObject(process.hProcess, 120'000) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    code = static_cast<int>(exit_code);
  } else {
    ::TerminateProcess(process.hProcess, 1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

int run_program(const std::string& dir, const std::string& arguments, const std::string& capture) {
  return run_process(program_file(), dir, arguments, capture);
}


TEST_F(Win32Layer, TheProgramSortsAndWritesCrLfOnceOnItsStandardOutput) {
  if (!exists(program_file())) GTEST_SKIP() << "no program at " << program_file();
  put("WP.SYS", database(mixed_records()));
  const std::string capture = scratch_.file("program.txt");
  const int code = run_program(dir_.path().string(), cat({"/L /H \"", at("WP.SYS"), "\""}), capture);
  const std::string out = read_file(capture);
  ASSERT_EQ(code, 0) << out;
  ASSERT_GE(out.size(), kNoEms.size() + 9);
  EXPECT_EQ(out.substr(0, kNoEms.size()), kNoEms);
  EXPECT_EQ(out.find("\r\r"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(out.begin(), out.end(), '\r'));
  EXPECT_EQ(out.substr(out.size() - 9), "Done.\r\n\r\n");
  EXPECT_EQ(callsigns(file_bytes(at("WP.SYS"))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  EXPECT_TRUE(exists(at("HROUTE.FBB")));
  EXPECT_TRUE(exists(at("WP.LST")));
}

// ---- Ctrl-C and Ctrl-Break ---------------------------------------------------

// A console event goes to every process on the console: each case runs in a
// child with a console of its own, named by these variables.
constexpr char kRoleVariable[] = "QUIVANT_CONSOLE_ROLE";
constexpr char kMarkVariable[] = "QUIVANT_CONSOLE_MARK";

std::string environment(const char* name) {
  char value[1024];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::string own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return win32_narrow_name(path);
}

// The child's part: it leaves in the mark file what became of the event.
void console_child(const std::string& role, const std::string& mark) {
  DWORD attached[4];
  if (::GetConsoleProcessList(attached, 4) != 1) {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
  }
  ::SetConsoleCtrlHandler(nullptr, FALSE);  // a parent's "ignore Ctrl-C" is inherited
  char program[] = "quivant.exe";
  char* argv[] = {program, nullptr};
  const auto wait_for = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag.load(); ++i) ::Sleep(10);
    return flag.load();
  };
  if (role == "removed") {
    { Win32Platform platform(1, argv); }
    write_file(mark, "sent");
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ::Sleep(5000);  // the default handler ends the process before this ends
    write_file(mark, "survived");
    return;
  }
  Win32Platform platform(1, argv);
  ASSERT_FALSE(platform.interrupted().load());
  if (!::GenerateConsoleCtrlEvent(role == "ctrl-break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0)) {
    write_file(mark, "cannot send");
    return;
  }
  write_file(mark, wait_for(platform.interrupted()) ? "interrupted" : "not interrupted");
}

TEST(Win32ConsoleControl, CtrlCAndCtrlBreakAskTheRunToStopWhileThePlatformLives) {
  if (const std::string role = environment(kRoleVariable); !role.empty()) {
    console_child(role, environment(kMarkVariable));
    return;
  }
  static const struct {
    const char* role;
    const char* mark;  // "sent" when the event ended the process
  } kCases[] = {{"ctrl-c", "interrupted"}, {"ctrl-break", "interrupted"}, {"removed", "sent"}};
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.role);
    const std::string mark = dir.file(cat({c.role, ".mark"}));
    const std::string capture = dir.file(cat({c.role, ".out"}));
    ::SetEnvironmentVariableA(kRoleVariable, c.role);
    ::SetEnvironmentVariableA(kMarkVariable, mark.c_str());
    // A console without a window, apart from this process's console.
    const int code = run_process(own_path(), dir.path().string(),
                                 cat({"--gtest_filter=", ::testing::UnitTest::GetInstance()->current_test_info()->
                                                         test_suite_name(),
                                      ".", ::testing::UnitTest::GetInstance()->current_test_info()->name()}),
                                 capture, CREATE_NO_WINDOW);
    ::SetEnvironmentVariableA(kRoleVariable, nullptr);
    ::SetEnvironmentVariableA(kMarkVariable, nullptr);
    const std::string out = exists(capture) ? read_file(capture) : std::string();
    const std::string result = exists(mark) ? read_file(mark) : std::string();
    if (std::string(c.role) == "ctrl-break" && result == "cannot send") {
      std::cout << "[ NOTE     ] this console sends no Ctrl-Break events (wine)\n";
      continue;
    }
    EXPECT_EQ(result, c.mark) << out;
    if (std::string(c.role) != "removed") {
      EXPECT_EQ(code, 0) << out;
    }
  }
}

}  // namespace
}  // namespace quivant::testing

#endif  // _WIN32
