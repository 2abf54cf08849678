// The built program's trial run (--dry-run) on the real file system: every
// file of the board's directory stays as it was, its modification time
// included, and the text outputs are those of the real run that follows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "driver_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Every file of `dir` with its bytes and its modification time.
struct Seen {
  std::string bytes;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};
std::map<std::string, Seen> files_of(const fs::path& dir) {
  std::map<std::string, Seen> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    out[e.path().filename().string()] =
        Seen{read_file(e.path().string()), std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// The summary without its start time, which is the run's own.
std::string without_start(const std::string& summary) {
  const auto at = summary.find("\nstarted ");
  if (at == std::string::npos) return summary;
  return summary.substr(0, at) + summary.substr(summary.find('\n', at + 1));
}

const char* const kOutputs[] = {"WP.LST", "WP.IDX", "HROUTE.FBB", "RUN.SUM"};

TEST(TrialRunFiles, LeavesTheDirectoryAsItWasAndWritesTheRealRunsOutputs) {
  struct Case {
    const char* what;
    std::string fixture;  // a board's file, or empty for a wpgen database
    const char* wpgen;    // wpgen's options and count
    std::size_t record_size;
  };
  const Case cases[] = {
      {"the 64-bit board's file", "wp-board-202.sys", "", 202},
      {"the 32-bit board's file", "wp-board-194.sys", "", 194},
#ifdef WPGEN_BINARY
      {"a generated database", "", "--seed 7 30000", 194},
      {"a generated 202-byte database", "", "--seed 8 --record-size 202 30000", 202},
#endif
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
      TempDir dir;
      std::string out;
      if (!c.fixture.empty()) {
        write_file(dir.file("WP.SYS"), read_fixture(c.fixture));
      } else {
#ifdef WPGEN_BINARY
        ASSERT_EQ(run_in(dir.path(), cat({"'", WPGEN_BINARY, "' ", c.wpgen, " WP.SYS"}), out), 0) << out;
#endif
      }
      // The erased records and backups of earlier runs, and a new database
      // that an earlier error 12 left behind.
      const std::string db = read_file(dir.file("WP.SYS"));
      const std::size_t record = c.record_size;
      write_file(dir.file("WP.DEL"), db.substr(0, 3 * record));
      write_file(dir.file("WP.W00"), db.substr(record, 2 * record));
      write_file(dir.file("WP.W01"), db.substr(0, record));
      write_file(dir.file("WP.$$$"), db.substr(2 * record, record));
      // Older than the run, so that a rewrite shows in the time too.
      ASSERT_EQ(run_in(dir.path(), "touch -d '2020-01-01 00:00:00' WP.SYS WP.DEL WP.W00 WP.W01 'WP.$$$'", out), 0);
      const auto before = files_of(dir.path());

      const std::string command = cat({"QUIVANT_THREADS=", threads, " '", QUIVANT_BINARY,
                                       "' --summary=RUN.SUM /L /X /H "});
      ASSERT_EQ(run_in(dir.path(), command + "--dry-run WP.SYS", out), 0) << out;
      EXPECT_TRUE(out.ends_with("Trial run: nothing was changed.\r\n\r\n")) << out;
      auto after = files_of(dir.path());
      std::map<std::string, std::string> trial;
      for (const char* name : kOutputs) {
        ASSERT_TRUE(after.contains(name)) << name;
        trial[name] = after[name].bytes;
        after.erase(name);
      }
      EXPECT_TRUE(after == before) << "a file other than the text outputs changed, or came or went";

      ASSERT_EQ(run_in(dir.path(), command + "WP.SYS", out), 0) << out;
      ASSERT_NE(read_file(dir.file("WP.SYS")), db);
      for (const char* name : kOutputs) {
        const std::string real = read_file(dir.file(name));
        if (std::string(name) == "RUN.SUM") {
          EXPECT_EQ(without_start(trial[name]), without_start(real));
        } else {
          EXPECT_TRUE(trial[name] == real) << name << " differs from the real run's";
        }
      }
    }
  }
}

}  // namespace
}  // namespace quivant::testing
