#ifdef QUIVANT_HAVE_WPGEN

// The real program with one thread and with many leaves the same bytes: the
// console with its progress marks and group lines, the new database, the
// erased records, the backup, the listing, the prefix summary, HROUTE.FBB
// and the run's summary.
// The same records in 202 bytes leave the same, in 202 bytes, with one line
// more on the console.
// The databases are large enough for many chunks and slices, and for the
// chunks of the parallel passes to end inside buckets, groups and pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_builder.hpp"

#include "support/temp_dir.hpp"
#include "wpgen/generator.hpp"

namespace quivant::wpgen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

constexpr std::string_view kWideLine = "Records are 202 bytes long (64-bit Linux FBB).\r\n";

// A file of 202-byte records in 194 bytes (a partial tail as it stands).
std::string narrowed(const std::string& wide) {
  const std::vector<std::uint8_t> bytes(wide.begin(), wide.end());
  const std::vector<std::uint8_t> narrow = testing::narrowed(bytes);
  return {narrow.begin(), narrow.end()};
}
std::string widened(const std::string& narrow) {
  const std::vector<std::uint8_t> bytes(narrow.begin(), narrow.end());
  const std::vector<std::uint8_t> wide = testing::widened(bytes);
  return {wide.begin(), wide.end()};
}

// Every file a run leaves, and its console, with the dates taken out (two
// runs may straddle midnight); a run on 202-byte records as the same run on
// 194-byte ones would leave it: its record files narrowed, its console
// without the line that says so.
std::map<std::string, std::string> outcome(const fs::path& dir, std::string console, std::size_t record_size) {
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  if (record_size == WIDE_RECORD_SIZE) {
    const auto at = console.find(kWideLine);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) console.erase(at, kWideLine.size());
  }
  std::map<std::string, std::string> out{{"(console)", console}};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string bytes = read_file(entry.path().string());
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".LST") || name.ends_with(".IDX")) bytes = std::regex_replace(bytes, date, "DATE");
    // The summary's start time and record size, which the other files show.
    if (name == "RUN.SUM") bytes = std::regex_replace(bytes, std::regex("(started|record-size) [^\n]*"), "$1");
    const bool records = name.ends_with(".SYS") || name.ends_with(".DEL") || name.ends_with(".W00");
    if (records && record_size == WIDE_RECORD_SIZE) bytes = narrowed(bytes);
    out[name] = bytes;
  }
  return out;
}

struct Case {
  Order order;
  std::uint64_t records;
  const char* switches;
};

TEST(ThreadCount, OneThreadAndManyLeaveTheSameBytes) {
  static const Case cases[] = {
      {Order::random, 60000, "/H /L /X "},
      {Order::random, 60000, ""},
      {Order::sorted, 20000, "/H /L /X "},
      {Order::reverse, 20000, "/X "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.order) << " " << c.records << " " << c.switches);
    std::map<std::string, std::string> reference;
    static const struct {
      const char* threads;
      std::size_t record_size;
    } runs[] = {{"1", NARROW_RECORD_SIZE}, {"8", NARROW_RECORD_SIZE}, {"3", NARROW_RECORD_SIZE},
                {"1", WIDE_RECORD_SIZE},   {"8", WIDE_RECORD_SIZE}};
    for (const auto& [threads, record_size] : runs) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << record_size << "-byte records");
      TempDir dir;
      std::string error;
      ASSERT_TRUE(write_database(77, c.order, c.records, record_size, dir.file("WP.SYS"), error)) << error;
      // An erased-records file from an earlier run, so that appending shows,
      // with a partial record at its end.
      ASSERT_TRUE(write_database(78, Order::random, 5, NARROW_RECORD_SIZE, dir.file("WP.DEL"), error)) << error;
      std::string erased = read_file(dir.file("WP.DEL")) + "partial";
      if (record_size == WIDE_RECORD_SIZE) erased = widened(erased);
      testing::write_file(dir.file("WP.DEL"), erased);
      std::string console;
      const int code = run_in(dir.path(),
                              std::string("QUIVANT_THREADS=") + threads + " '" + QUIVANT_BINARY + "' --summary=RUN.SUM " +
                                  c.switches + "WP.SYS",
                              console);
      ASSERT_EQ(code, 0) << console.substr(console.size() > 400 ? console.size() - 400 : 0);
      const auto got = outcome(dir.path(), console, record_size);
      if (reference.empty()) {
        reference = got;
        continue;
      }
      ASSERT_EQ(got.size(), reference.size());
      for (const auto& [name, bytes] : reference) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace quivant::wpgen

#endif
