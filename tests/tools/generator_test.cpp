/*
 * Checks the database generator three ways: by the raw bytes it hands out, by the fields those
 * bytes decode to, and by the files written from them. The tests lean on repeatability, since they
 * generate the same seed, order and count more than once and compare the results. The first tests
 * collect whole databases through records_of. The last two build a Generator and ask it for single
 * records, keys and its list of BBSes. All of it is built only where QUIVANT_HAVE_WPGEN is
 * defined.
 */
#ifdef QUIVANT_HAVE_WPGEN

#include "wpgen/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "index/callsign_key.hpp"
#include "support/temp_dir.hpp"

namespace quivant::wpgen {
namespace {

std::vector<WpBytes> records_of(std::uint64_t seed, Order order, std::uint64_t count) {
  std::vector<WpBytes> out;
  generate(seed, order, count, [&](const WpBytes& b) { out.push_back(b); });
  return out;
}

// Used here only to tell whether two keys are equal; which key comes first is left to INORDER.
std::uint32_t unsigned_key(const WP_REC& r) { return static_cast<std::uint32_t>(ENCODE(r.CALLSIGN.view())); }

// "QA1ABC.#32.ZZZ.EU" gives "QA1ABC". An address without a dot comes back whole, because substr
// takes npos as "to the end". The result points into the argument, which must outlive it.
std::string_view callsign_part(std::string_view home) { return home.substr(0, home.find('.')); }

TEST(Generator, SameSeedGivesSameBytesAndAnotherSeedOthers) {
  const auto a = records_of(5, Order::random, 2000);
  EXPECT_EQ(a, records_of(5, Order::random, 2000));
  const auto b = records_of(6, Order::random, 2000);
  ASSERT_EQ(b.size(), 2000u);
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  // Chance matches at the same position are tolerated, but only below one percent: 19 of 2000
  // pass, 20 fail.
  EXPECT_LT(same, 20u);
}

TEST(Generator, WritesTheRecordsItGenerates) {
  testing::TempDir dir;
  std::string error;
  const std::vector<WpBytes> records = records_of(9, Order::reverse, 700);
  for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(write_database(9, Order::reverse, 700, size, dir.file("WP.SYS"), error)) << error;
    // Sized in full beforehand, since narrow_records fills it through a span and cannot grow it.
    std::string expected(records.size() * size, '\0');
    narrow_records(records, size, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(expected.data()), expected.size()));
    EXPECT_EQ(testing::read_file(dir.file("WP.SYS")), expected);
  }

  // The directory "missing" does not exist in the fresh temporary directory, so the write has to
  // fail, and the error must name the path.
  EXPECT_FALSE(write_database(9, Order::random, 1, NARROW_RECORD_SIZE, dir.file("missing/WP.SYS"), error));
  EXPECT_NE(error.find("missing/WP.SYS"), std::string::npos);
}

TEST(Generator, EmptyAndTinyDatabases) {
  EXPECT_TRUE(records_of(1, Order::sorted, 0).empty());
  // A single record is the one BBS, its own home BBS.
  const auto one = records_of(1, Order::random, 1);
  ASSERT_EQ(one.size(), 1u);
  const WP_REC r = decode_record(one[0]);
  EXPECT_EQ(callsign_part(r.A_HOME.view()), r.CALLSIGN.view());
}

// Sorted and reverse are the random database's records in key order (equal
// keys in the random order, told by their ascending A_DATE) and in the
// opposite order; every record has a date of its own.
TEST(Generator, OrdersHoldTheSameRecordsInKeyOrder) {
  const auto random = records_of(11, Order::random, 5000);
  const auto sorted = records_of(11, Order::sorted, 5000);
  auto reverse = records_of(11, Order::reverse, 5000);

  std::set<std::int32_t> dates;
  for (std::size_t i = 0; i < random.size(); ++i) {
    const WP_REC r = decode_record(random[i]);
    if (i > 0) {
      // Dates climb strictly along the random order, so A_DATE can stand for a record's random
      // position when ties are checked in the sorted list below.
      EXPECT_GT(r.A_DATE, decode_record(random[i - 1]).A_DATE) << "record " << i;
    }
    dates.insert(r.A_DATE);
  }
  EXPECT_EQ(dates.size(), random.size());

  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const WP_REC prev = decode_record(sorted[i - 1]), cur = decode_record(sorted[i]);
    ASSERT_TRUE(INORDER(ENCODE(prev.CALLSIGN.view()), ENCODE(cur.CALLSIGN.view()))) << "record " << i;
    if (unsigned_key(prev) == unsigned_key(cur)) {
      EXPECT_LT(prev.A_DATE, cur.A_DATE) << "record " << i;
    }
  }
  std::reverse(reverse.begin(), reverse.end());
  // Comparing the whole reversed list settles ties as well: in reverse order, records with equal
  // keys run from the latest A_DATE to the earliest.
  EXPECT_EQ(reverse, sorted);

  // Sorting copies by their bytes removes the order, so equality means the same records, each the
  // same number of times.
  auto a = random, b = sorted;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

TEST(Generator, BbsesAreUniqueAndTheirOwnHomeBbs) {
  const Generator gen(3, 100000);
  ASSERT_EQ(gen.bbs().size(), 2000u);
  std::set<std::string> callsigns;
  for (const Bbs& b : gen.bbs()) {
    EXPECT_TRUE(callsigns.insert(b.callsign).second) << b.callsign;
    EXPECT_EQ(callsign_part(b.address), b.callsign);
    // The record member of a Bbs is the index to pass to gen.record for that station's own entry.
    const WP_REC own = gen.record(b.record);
    EXPECT_EQ(own.CALLSIGN.view(), b.callsign);
  }
  // No other station shares a key with a BBS (a lookup must find the BBS).
  std::set<std::uint32_t> keys;
  for (const Bbs& b : gen.bbs()) keys.insert(static_cast<std::uint32_t>(ENCODE(b.callsign)));
  std::size_t sharing = 0;
  for (std::uint64_t i = 0; i < gen.count(); ++i) sharing += keys.count(static_cast<std::uint32_t>(gen.key(i)));
  // Each BBS's own record adds one to the sum, which makes 2000 here. A larger sum means that some
  // other station's key is also in the set.
  EXPECT_EQ(sharing, gen.bbs().size());
}

// The mix the tests and benchmarks rely on, measured over 20000 records.
TEST(Generator, MixOfRecords) {
  const std::uint64_t n = 20000;
  const Generator gen(21, n);
  std::set<std::string> bbs_calls;
  for (const Bbs& b : gen.bbs()) bbs_calls.insert(b.callsign);

  std::set<std::string> prefixes;
  std::size_t ssid = 0, accented = 0, own_home = 0, bare = 0, unusable_call = 0, no_home = 0, mixed_call = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const WP_REC r = gen.record(i);
    const std::string_view call = r.CALLSIGN.view();
    const WpBytes stored = encode_record(r);
    // Stored canonically: a record built afresh from the fields gives the same bytes.
    WP_REC fresh = decode_record(stored);
    fresh.stored = WpBytes{};
    ASSERT_EQ(encode_record(fresh), stored) << "record " << i;

    // The prefix runs through the first digit, so "QA1XYZ" counts as "QA1". Callsigns whose key
    // has no leading digit are kept out, or they would inflate the number of prefixes.
    if (leading_digit(ENCODE(call)) == 0) ++unusable_call;
    else prefixes.insert(std::string(call.substr(0, call.find_first_of("0123456789") + 1)));
    if (call.find('-') != std::string_view::npos) ++ssid;
    // The first character is skipped, so a small letter counts only from the second place on. An
    // empty callsign starts at 0, because begin() + 1 would step past its end.
    if (std::any_of(call.begin() + (call.empty() ? 0 : 1), call.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
        leading_digit(ENCODE(call)) != 0)
      ++mixed_call;
    const auto high = [](std::string_view s) {
      // The cast matters where char is signed: 0xE9 would be negative there and never reach 0x80.
      return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    if (high(r.NAME.view()) || high(r.A_QTH.view())) ++accented;
    const std::string_view home = r.A_HOME.empty() ? r.T_HOME.view() : r.A_HOME.view();
    if (!call.empty() && callsign_part(home) == call) {
      if (bbs_calls.count(std::string(call))) ++own_home;
    } else if (home.find('.') == std::string_view::npos && bbs_calls.count(std::string(home))) {
      ++bare;
    }
    // An empty home also gives npos, so the test stops before back(), which must not be called on
    // an empty view.
    if (home.find_first_not_of("@.,:") == std::string_view::npos || home.back() == '@') ++no_home;
  }
  EXPECT_GE(prefixes.size(), 40u);
  // Bounds are shares of n, with margins for a change of seed. At 20000 records, n / 200 is 100
  // and n / 20 is 1000; bare homes must lie between 400 and 2000, unusable callsigns between 200
  // and 800.
  EXPECT_GT(ssid, n / 200);
  EXPECT_GT(mixed_call, n / 200);
  EXPECT_GT(accented, n / 20);
  // A few BBSes write their own address in another case or with separators.
  EXPECT_GT(own_home, gen.bbs().size() * 8 / 10);
  EXPECT_GT(bare, n / 50);
  EXPECT_LT(bare, n / 10);
  EXPECT_GT(unusable_call, n / 100);
  EXPECT_LT(unusable_call, n / 25);
  EXPECT_GT(no_home, n / 200);
  EXPECT_LT(no_home, n / 25);
}

}  // namespace
}  // namespace quivant::wpgen

#endif  // QUIVANT_HAVE_WPGEN
