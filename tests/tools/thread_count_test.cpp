#ifdef QUIVANT_HAVE_WPGEN

// The real program with one thread and with many leaves the same bytes: the
// console with its progress marks and group lines, the new database, the
// erased records, the backup, the listing, the prefix summary and HROUTE.FBB.
// The databases are large enough for many chunks and slices, and for the
// chunks of the parallel passes to end inside buckets, groups and pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/temp_dir.hpp"
#include "wpgen/generator.hpp"

namespace quivant::wpgen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

// Every file a run leaves, and its console, with the dates taken out (two
// runs may straddle midnight).
std::map<std::string, std::string> outcome(const fs::path& dir, const std::string& console) {
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  std::map<std::string, std::string> out{{"(console)", console}};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string bytes = read_file(entry.path().string());
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".LST") || name.ends_with(".IDX")) bytes = std::regex_replace(bytes, date, "DATE");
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
    for (const char* threads : {"1", "8", "3"}) {
      SCOPED_TRACE(threads);
      TempDir dir;
      std::string error;
      ASSERT_TRUE(write_database(77, c.order, c.records, dir.file("WP.SYS"), error)) << error;
      // An erased-records file from an earlier run, so that appending shows.
      ASSERT_TRUE(write_database(78, Order::random, 5, dir.file("WP.DEL"), error)) << error;
      std::string console;
      const int code = run_in(dir.path(),
                              std::string("QUIVANT_THREADS=") + threads + " '" + QUIVANT_BINARY + "' " + c.switches +
                                  "WP.SYS",
                              console);
      ASSERT_EQ(code, 0) << console.substr(console.size() > 400 ? console.size() - 400 : 0);
      const auto got = outcome(dir.path(), console);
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
