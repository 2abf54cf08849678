// The Windows platform layer on a real Windows file system (or wine's), in
// temporary folders: record files, the renames that must fail, hard links,
// case-insensitive names, and whole runs through Win32Platform with paths
// given by drive letter and backslashes.
#ifdef _WIN32

#include <gtest/gtest.h>

#include "platform/win32_api.hpp"
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "driver/run.hpp"
#include "platform/win32_platform.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& name) { return win32_wide_name(name); }

bool exists(const std::string& name) { return ::GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

void set_read_only(const std::string& name, bool on) {
  ASSERT_TRUE(::SetFileAttributesW(wide(name).c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) << name;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<std::uint8_t> file_bytes(const std::string& name) { return bytes_of(read_file(name)); }

// A record whose every byte tells its number, so a misplaced one shows.
WpBytes numbered(std::int64_t n) {
  WpBytes b;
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
  auto f = platform_->create_record_file(at("WP.SYS"));
  ASSERT_TRUE(f);
  for (std::int64_t n = 0; n < kCount; ++n) ASSERT_TRUE(f->write(numbered(n)));
  ASSERT_TRUE(f->close());
  // A partial record at the end is no record.
  write_file(at("WP.SYS"), read_file(at("WP.SYS")) + std::string(100, 'x'));

  f = platform_->open_record_file(at("WP.SYS"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), kCount);
  static const std::int64_t kOrder[] = {0, 1, 2, 1499, 700, 511, 512, 513, 0, 1024};
  WpBytes b;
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
  auto f = platform_->create_record_file(at("WP.SYS"));
  ASSERT_TRUE(f);
  for (std::int64_t n = 0; n < kCount; ++n) ASSERT_TRUE(f->write(numbered(n)));
  f->seek(0);
  WpBytes b;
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
  f = platform_->open_record_file(at("WP.SYS"));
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
  auto f = platform_->open_record_file(name);
  ASSERT_TRUE(f);
  f->seek(kFar);
  ASSERT_TRUE(f->write(numbered(kFar)));
  f->seek(7);
  ASSERT_TRUE(f->write(numbered(7)));
  EXPECT_EQ(f->size(), kFar + 1);
  WpBytes b;
  f->seek(kFar);
  ASSERT_TRUE(f->read(b));
  EXPECT_EQ(b, numbered(kFar));
  f->seek(7);
  ASSERT_TRUE(f->read(b));
  EXPECT_EQ(b, numbered(7));
  ASSERT_TRUE(f->close());
}

TEST_F(Win32Layer, OnlyAWritableExistingFileOpensAsADatabase) {
  put("RO.SYS", database({Rec::station("QA1XYZ")}));
  set_read_only(at("RO.SYS"), true);
  fs::create_directory(at("DIR.SYS"));
  static const struct {
    const char* name;
    bool in_folder;
  } kRefused[] = {{"MISSING.SYS", true}, {"RO.SYS", true}, {"DIR.SYS", true}, {"NUL", false}, {"", false}};
  for (const auto& c : kRefused) EXPECT_FALSE(platform_->open_record_file(c.in_folder ? at(c.name) : c.name)) << c.name;
  // Nor is a read-only file emptied by creating it anew.
  EXPECT_FALSE(platform_->create_record_file(at("RO.SYS")));
  EXPECT_FALSE(platform_->create_text_file(at("RO.SYS")));
  EXPECT_EQ(record_count(file_bytes(at("RO.SYS"))), 1u);

  put("WP.SYS", database({Rec::station("QA1XYZ")}));
  EXPECT_TRUE(platform_->open_record_file(at("WP.SYS")));
  // Names are the bytes typed; the case of the letters does not matter.
  EXPECT_TRUE(platform_->open_record_file(at("wp.sys")));
}

TEST_F(Win32Layer, CreatingEmptiesAnExistingFileAndFailsInAMissingFolder) {
  put("WP.$$$", database({Rec::station("QA1XYZ"), Rec::station("QB7ZZ")}));
  auto f = platform_->create_record_file(at("WP.$$$"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 0);
  ASSERT_TRUE(f->close());
  EXPECT_FALSE(platform_->create_record_file(at("NOWHERE\\WP.$$$")));
  EXPECT_FALSE(platform_->create_text_file(at("NOWHERE\\WP.LST")));

  auto t = platform_->create_text_file(at("WP.LST"));
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->write("one\r\ntwo\r\n"));
  ASSERT_TRUE(t->sync());
  ASSERT_TRUE(t->close());
  // Written as given: no second CR before the line feeds.
  EXPECT_EQ(read_file(at("WP.LST")), "one\r\ntwo\r\n");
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
  EXPECT_FALSE(platform_->link(at("MISSING.SYS"), at("WP.W00")));
  EXPECT_FALSE(platform_->link(at("WP.SYS"), at("wp.w01")));
  EXPECT_EQ(read_file(at("WP.W01")), "generation 1");
  ASSERT_TRUE(platform_->link(at("WP.SYS"), at("WP.W00")));
  EXPECT_TRUE(platform_->same_file(at("WP.SYS"), at("WP.W00")));
  EXPECT_EQ(read_file(at("WP.W00")), "database");
}

// The replacement without a gap: the database's name moves over to the new
// file in one step while the old file lives on as generation 00.
TEST_F(Win32Layer, ReplaceSwapsTheNameOntoTheNewFile) {
  write_file(at("WP.SYS"), "old database");
  write_file(at("WP.$$$"), "sorted database");
  ASSERT_TRUE(platform_->link(at("WP.SYS"), at("WP.W00")));
  ASSERT_TRUE(platform_->replace(at("WP.$$$"), at("WP.SYS")));
  EXPECT_EQ(read_file(at("WP.SYS")), "sorted database");
  EXPECT_EQ(read_file(at("WP.W00")), "old database");
  EXPECT_FALSE(exists(at("WP.$$$")));
  EXPECT_FALSE(platform_->same_file(at("WP.SYS"), at("WP.W00")));
  EXPECT_FALSE(platform_->replace(at("WP.$$$"), at("WP.SYS")));
  EXPECT_EQ(read_file(at("WP.SYS")), "sorted database");
}

// ---- names ---------------------------------------------------------------

TEST_F(Win32Layer, SameFileSeesThroughCaseSlashesAndHardLinks) {
  write_file(at("WP.SYS"), "database");
  write_file(at("OTHER.SYS"), "database");
  ASSERT_TRUE(platform_->link(at("WP.SYS"), at("LINKED.SYS")));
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

TEST_F(Win32Layer, CopyAttributesCarriesTheFlagsASysopSets) {
  const auto attributes = [](const std::string& name) { return ::GetFileAttributesW(wide(name).c_str()); };
  constexpr DWORD kByHand = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  write_file(at("WP.SYS"), "database");
  write_file(at("WP.$$$"), "sorted");
  ASSERT_TRUE(::SetFileAttributesW(wide(at("WP.SYS")).c_str(), kByHand));
  ASSERT_TRUE(::SetFileAttributesW(wide(at("WP.$$$")).c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(platform_->copy_attributes(at("WP.SYS"), at("WP.$$$")));
  // The archive flag stays, so that a backup takes the new file.
  EXPECT_EQ(attributes(at("WP.$$$")), kByHand | FILE_ATTRIBUTE_ARCHIVE);
  set_read_only(at("WP.SYS"), false);
  EXPECT_TRUE(platform_->copy_attributes(at("WP.SYS"), at("WP.$$$")));
  EXPECT_EQ(attributes(at("WP.$$$")) & kByHand, 0u);
  EXPECT_FALSE(platform_->copy_attributes(at("MISSING.SYS"), at("WP.$$$")));
  EXPECT_TRUE(platform_->sync_directory(at("WP.SYS")));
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
// through, and none overwrites anything.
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
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Done."), std::string::npos);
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
      {"generation as a hard link", "WP.SYS", "wp.w00", "", "WP.W00"},
      {"HROUTE.FBB as a hard link", "WP.SYS", "hroute.fbb", "/H", "HROUTE.FBB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    put(c.database, database(clean_records()));
    if (c.hard_link) {
      ASSERT_TRUE(platform_->link(at(c.database), at(c.hard_link)));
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

// Runs the program in `dir` with its standard output going to `capture`.
int run_program(const std::string& dir, const std::string& arguments, const std::string& capture) {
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
  std::wstring command = wide(cat({"\"", program_file(), "\" ", arguments}));
  PROCESS_INFORMATION process{};
  const std::wstring folder = wide(dir);
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                        &startup, &process) != 0;
  ::CloseHandle(out);
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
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

}  // namespace
}  // namespace quivant::testing

#endif  // _WIN32
