#ifdef QUIVANT_HAVE_WPGEN

// The real program on generated databases of tens of thousands of records:
// every record comes out exactly once, kept or erased, and the new database
// is in key order. A record is followed through the run by its A_DATE, which
// the generator makes unique and the run never changes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "index/callsign_key.hpp"
#include "support/record_builder.hpp"
#include "support/temp_dir.hpp"
#include "wpgen/generator.hpp"

namespace quivant::wpgen {
namespace {

using testing::read_file;
using testing::run_in;
using testing::TempDir;

constexpr std::uint64_t kRecords = 30000;

std::vector<WP_REC> read_database(const std::string& name) {
  const std::string bytes = read_file(name);
  std::vector<WP_REC> out(bytes.size() / NARROW_RECORD_SIZE);
  for (std::size_t n = 0; n < out.size(); ++n) {
    WpBytes b;
    widen_records(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + n * NARROW_RECORD_SIZE,
                                                NARROW_RECORD_SIZE),
                  NARROW_RECORD_SIZE, std::span<WpBytes>(&b, 1));
    decode_record(b, out[n]);
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Input {
  std::size_t position;
  WP_REC rec;
  int seen = 0;  // times met in the output
};

class ScaleRun : public ::testing::TestWithParam<Order> {};

TEST_P(ScaleRun, EveryRecordOnceAndTheNewDatabaseInKeyOrder) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(write_database(2026, GetParam(), kRecords, NARROW_RECORD_SIZE, dir.file("WP.SYS"), error)) << error;
  const std::vector<WP_REC> input = read_database(dir.file("WP.SYS"));
  ASSERT_EQ(input.size(), kRecords);
  std::map<std::int32_t, Input> by_date;
  for (std::size_t n = 0; n < input.size(); ++n) by_date.emplace(input[n].A_DATE, Input{n, input[n]});
  ASSERT_EQ(by_date.size(), kRecords);

  std::string out;
  ASSERT_EQ(run_in(dir.path(), std::string(QUIVANT_BINARY) + " WP.SYS", out), 0) << out.substr(out.size() > 500 ? out.size() - 500 : 0);
  const std::vector<WP_REC> kept = read_database(dir.file("WP.SYS"));
  const std::vector<WP_REC> erased = read_database(dir.file("WP.DEL"));
  EXPECT_EQ(kept.size() + erased.size(), kRecords);
  EXPECT_EQ(read_database(dir.file("WP.W00")).size(), kRecords);

  const auto follow = [&](const WP_REC& r) -> Input* {
    const auto it = by_date.find(r.A_DATE);
    if (it == by_date.end()) return nullptr;
    Input& in = it->second;
    ++in.seen;
    EXPECT_EQ(r.CALLSIGN.view(), upper(in.rec.CALLSIGN.view())) << "input record " << in.position;
    EXPECT_EQ(r.SEEN, in.rec.SEEN) << "input record " << in.position;
    EXPECT_EQ(r.T_DATE, in.rec.T_DATE) << "input record " << in.position;
    return &in;
  };

  // Kept records follow the key of the callsign as stored before the run,
  // equal keys in input order.
  const Input* prev = nullptr;
  std::size_t repaired = 0;
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const Input* in = follow(kept[n]);
    ASSERT_NE(in, nullptr) << "kept record " << n << " is not from the input";
    if (prev) {
      const Key a = ENCODE(prev->rec.CALLSIGN.view()), b = ENCODE(in->rec.CALLSIGN.view());
      ASSERT_TRUE(INORDER(a, b)) << "kept record " << n;
      if (a == b) {
        ASSERT_LT(prev->position, in->position) << "kept record " << n;
      }
    }
    prev = in;
    const auto no_dot = [](const WpString<40>& s) { return s.view().find('.') == std::string_view::npos; };
    if (no_dot(in->rec.A_HOME) && no_dot(in->rec.T_HOME)) ++repaired;
  }
  for (std::size_t n = 0; n < erased.size(); ++n)
    ASSERT_NE(follow(erased[n]), nullptr) << "erased record " << n << " is not from the input";
  for (const auto& [date, in] : by_date) EXPECT_EQ(in.seen, 1) << "input record " << in.position;

  // The generator's mix as the program sees it: a few percent erased, and
  // bare BBS callsigns repaired from their BBS's own record.
  EXPECT_GT(erased.size(), kRecords / 50);
  EXPECT_LT(erased.size(), kRecords / 10);
  EXPECT_GT(repaired, kRecords / 50);

  // The same records in 202 bytes come out the same, in 202 bytes.
  TempDir wide;
  ASSERT_TRUE(write_database(2026, GetParam(), kRecords, WIDE_RECORD_SIZE, wide.file("WP.SYS"), error)) << error;
  ASSERT_EQ(run_in(wide.path(), std::string(QUIVANT_BINARY) + " WP.SYS", out), 0);
  for (const char* name : {"WP.SYS", "WP.DEL", "WP.W00"}) {
    const std::string narrow = read_file(dir.file(name));
    const std::vector<std::uint8_t> expected(narrow.begin(), narrow.end());
    const std::string got = read_file(wide.file(name));
    EXPECT_TRUE(testing::widened(expected) == std::vector<std::uint8_t>(got.begin(), got.end())) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ScaleRun, ::testing::Values(Order::random, Order::sorted, Order::reverse),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           return info.param == Order::random ? "Random"
                                  : info.param == Order::sorted ? "Sorted"
                                                                 : "Reverse";
                         });

// The listing, prefix index and HROUTE file are extra outputs: the databases
// come out the same with them as without.
TEST(ScaleRunSwitches, AllSwitchesLeaveTheSameDatabases) {
  TempDir plain, switched;
  std::string error, out;
  ASSERT_TRUE(write_database(7, Order::random, kRecords, NARROW_RECORD_SIZE, plain.file("WP.SYS"), error)) << error;
  ASSERT_TRUE(write_database(7, Order::random, kRecords, NARROW_RECORD_SIZE, switched.file("WP.SYS"), error)) << error;
  ASSERT_EQ(run_in(plain.path(), std::string(QUIVANT_BINARY) + " WP.SYS", out), 0);
  ASSERT_EQ(run_in(switched.path(), std::string(QUIVANT_BINARY) + " /H /L /X WP.SYS", out), 0);
  for (const char* name : {"WP.SYS", "WP.DEL", "WP.W00"})
    EXPECT_TRUE(read_file(plain.file(name)) == read_file(switched.file(name))) << name;
  EXPECT_FALSE(read_file(switched.file("HROUTE.FBB")).empty());
  EXPECT_FALSE(read_file(switched.file("WP.LST")).empty());
  EXPECT_FALSE(read_file(switched.file("WP.IDX")).empty());
}

}  // namespace
}  // namespace quivant::wpgen

#endif  // QUIVANT_HAVE_WPGEN
