// Backup rotation at the end of a run: the oldest generation goes, every other
// moves up by one, the old database becomes generation 00 and the sorted copy
// takes its name. No step overwrites a file.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"
#include "support/text_routines.hpp"

namespace quivant::testing {
namespace {

constexpr int kDatabase = -1;  // the source "the old database" in an expected state

std::string generation_name(const std::string& base, int g) { return base + ".W" + HEX(g, 2); }
std::vector<std::uint8_t> generation_bytes(int g) { return bytes_of("generation " + HEX(g, 2)); }

struct RotationCase {
  const char* what;
  std::vector<int> present;  // generations before the run
  bool oldest_undeletable;
  std::map<int, int> after;  // generation -> where its contents come from
  bool replaced;             // the sorted copy took the database's name (else error 12)
};

std::vector<int> all_generations() {
  std::vector<int> g;
  for (int n = 0; n < 256; ++n) g.push_back(n);
  return g;
}

std::vector<int> all_generations_but(int missing) {
  std::vector<int> g = all_generations();
  g.erase(g.begin() + missing);
  return g;
}

std::map<int, int> shifted(const std::vector<int>& present, int below) {
  std::map<int, int> after{{0, kDatabase}};
  for (const int g : present) after[g < below ? g + 1 : g] = g;
  return after;
}

std::map<int, int> unchanged(const std::vector<int>& present) {
  std::map<int, int> after;
  for (const int g : present) after[g] = g;
  return after;
}

std::vector<RotationCase> rotation_cases() {
  return {
      {"first run", {}, false, {{0, kDatabase}}, true},
      {"one generation", {0}, false, {{0, kDatabase}, {1, 0}}, true},
      {"a gap at 02", {0, 1, 3}, false, {{0, kDatabase}, {1, 0}, {2, 1}, {4, 3}}, true},
      {"only the oldest", {255}, false, {{0, kDatabase}}, true},
      {"only FE", {254}, false, {{0, kDatabase}, {255, 254}}, true},
      {"all 256", all_generations(), false, shifted(all_generations_but(255), 255), true},
      {"all but FF", all_generations_but(255), false, shifted(all_generations_but(255), 255), true},
      {"all but 10, FF undeletable", all_generations_but(0x10), true, shifted(all_generations_but(0x10), 0x10),
       true},
      {"all 256, FF undeletable", all_generations(), true, unchanged(all_generations()), false},
  };
}

void expect_rotation(const RotationCase& c, const std::string& filespec, const std::string& base) {
  SCOPED_TRACE(::testing::Message() << c.what << ", " << filespec);
  FakePlatform p({"--record-size=194", filespec});
  const auto db = database(clean_records());
  p.put(filespec, db);
  for (const int g : c.present) p.put(generation_name(base, g), generation_bytes(g));
  if (c.oldest_undeletable) p.undeletable.insert(generation_name(base, 255));

  if (c.replaced) {
    EXPECT_EQ(run(p), 0);
    EXPECT_TRUE(p.out.ends_with("\r\nRenaming files.\r\nDone.\r\n\r\n")) << p.out;
  } else {
    // A replacement that did not happen is never reported as done.
    EXPECT_EQ(run(p), 12);
    EXPECT_TRUE(p.out.ends_with(
        lines({"Renaming files.", "*** ERROR 12: Can't replace the database.", blanks(13) + filespec})))
        << p.out;
  }

  std::map<std::string, std::vector<std::uint8_t>> expected;
  for (const auto& [g, source] : c.after)
    expected[generation_name(base, g)] = source == kDatabase ? db : generation_bytes(source);
  const auto sorted = c.replaced ? p.data(filespec) : p.data(base + ".$$$");
  EXPECT_EQ(callsigns(sorted), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QD4K"}));
  expected[c.replaced ? filespec : base + ".$$$"] = sorted;
  if (!c.replaced) expected[filespec] = db;  // unchanged, under its own name
  EXPECT_EQ(contents(p), expected);

  // The only file ever deleted is the oldest generation.
  for (const std::string& call : p.calls)
    if (call.starts_with("erase ")) {
      EXPECT_EQ(call.substr(0, 6 + base.size() + 4), "erase " + base + ".WFF");
    }
}

TEST(BackupRotation, GenerationsMoveUpWithoutOverwritingAny) {
  for (const RotationCase& c : rotation_cases()) expect_rotation(c, "WP.SYS", "WP");
}

TEST(BackupRotation, DatabaseWithoutExtensionGetsItsNameBack) {
  for (const RotationCase& c : rotation_cases()) expect_rotation(c, "WP", "WP");
}

TEST(BackupRotation, GenerationsLiveBesideTheDatabase) {
  for (const RotationCase& c : rotation_cases()) expect_rotation(c, "/srv/fbb.d/wp.sys", "/srv/fbb.d/wp");
}

TEST(BackupRotation, RenamesRunFromTheOldestDown) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(clean_records()));
  EXPECT_EQ(run(p), 0);
  ASSERT_GE(p.calls.size(), 256u);
  EXPECT_EQ(p.calls[0], "erase WP.WFF (failed)");
  for (int g = 254; g >= 0; --g)
    EXPECT_EQ(p.calls[static_cast<std::size_t>(255 - g)],
              "rename WP.W" + HEX(g, 2) + " WP.W" + HEX(g + 1, 2) + " (failed)");
}

}  // namespace
}  // namespace quivant::testing
