#include "index/wp_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "index/reference_lists.hpp"
#include "support/worker_pool.hpp"

namespace quivant::testing {
namespace {

// Keys from few buckets, with many neighbours that differ only in their low
// 4 bits, on both sides of the sign bit, and the rejected mark.
std::vector<Key> small_key_set() {
  std::vector<Key> keys;
  for (const char* c : {"A0", "A0XYZ", "A0XYZ0", "A0XYZ1", "A0QABC", "AZ", "Q9QQQ", "Q9QQQ0", "QB7XYZ", "QB7XYY",
                        "K0", "JZZZZZ", "I7", "0A2XY", "9", "::::::", "-A", ".B"})
    keys.push_back(ENCODE(c));
  keys.push_back(REJECTED);
  return keys;
}

// The index built from `keys` in file order, with the reference lists built
// alongside by the one-node-at-a-time insertion.
struct Built {
  WpIndex index;
  ReferenceLists reference;
};

void build(Built& b, const std::vector<Key>& keys, std::uint32_t valid_seed = 1, unsigned threads = 1) {
  const std::span<WP_LIST> entries = b.index.allocate(static_cast<std::int64_t>(keys.size()));
  for (std::size_t n = 0; n < keys.size(); ++n) {
    WP_LIST e;
    e.CALLSIGN = keys[n];
    e.POSN = static_cast<std::uint32_t>(n);
    e.VALID = ((n * 2654435761u + valid_seed) >> 7) % 3 != 0;
    entries[n] = e;
    b.reference.insert(e);
  }
  WorkerPool pool(threads);
  b.index.finish(pool);
}

void expect_same_lists(const Built& b) {
  std::size_t total = 0;
  for (unsigned bucket = 0; bucket < BUCKETS; ++bucket) {
    SCOPED_TRACE(bucket);
    const WpIndex& index = b.index;
    const auto got = entries_of(index.bucket(bucket));
    ASSERT_EQ(got, b.reference.list(bucket));
    for (const Entry& e : got) ASSERT_EQ(reference_bucket(static_cast<Key>(std::get<0>(e))), bucket);
    total += got.size();
  }
  EXPECT_EQ(total, b.index.size());
}

TEST(WpIndex, EmptyIndex) {
  Built b;
  build(b, {});
  expect_same_lists(b);
  for (unsigned bucket = 0; bucket < BUCKETS; ++bucket) EXPECT_TRUE(b.index.bucket(bucket).empty());
  EXPECT_EQ(b.index.find_first(ENCODE("A0")), nullptr);
  EXPECT_EQ(b.index.find_first(REJECTED), nullptr);
}

TEST(WpIndex, SmallCasesMatchTheInsertion) {
  const Key a0 = ENCODE("A0"), a0xyz = ENCODE("A0XYZ"), q = ENCODE("Q9QQQ"), z = ENCODE("ZZZZZZ");
  const std::vector<std::vector<Key>> cases = {
      {a0},
      {a0xyz, a0},                               // in front
      {a0, a0xyz, a0},                           // into the middle, behind its equal
      {q, a0, REJECTED, a0xyz, REJECTED, a0},    // several buckets, rejected in file order
      {a0xyz, a0xyz, a0xyz, a0, a0, a0},         // runs of duplicates
      {z, q, a0xyz, a0, ENCODE("0A2XY"), REJECTED},
      {ENCODE("A0XYZ1"), ENCODE("A0XYZ0"), ENCODE("A0XYZ1"), ENCODE("A0XYZ")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Built b;
    build(b, cases[i]);
    expect_same_lists(b);
  }
}

TEST(WpIndex, RandomDatabasesMatchTheInsertion) {
  const std::vector<Key> pool = small_key_set();
  std::mt19937 rng(20261222);
  for (const std::size_t size : {2u, 3u, 5u, 10u, 40u, 200u, 1500u}) {
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " round " << round);
      // Draw from a few keys of the pool only, so that duplicates abound.
      std::vector<Key> few = pool;
      std::shuffle(few.begin(), few.end(), rng);
      few.resize(1 + rng() % pool.size());
      std::vector<Key> keys(size);
      for (Key& k : keys) k = few[rng() % few.size()];
      Built b;
      build(b, keys, static_cast<std::uint32_t>(round));
      expect_same_lists(b);
    }
  }
}

TEST(WpIndex, RandomCallsignsMatchTheInsertion) {
  // Any key with a leading digit from 1 to 39, as real callsigns give them;
  // the groups are reached and sorted on one thread and on eight.
  std::mt19937 rng(7);
  std::vector<Key> keys;
  for (int n = 0; n < 20000; ++n) {
    std::string call;
    call += KEY_CHARS[rng() % KEY_CHARS.size()];
    for (int i = 1; i < 6; ++i) call += " 09AZ-.:/a"[rng() % 10];
    keys.push_back(rng() % 50 == 0 ? REJECTED : ENCODE(call));
  }
  // On both sides of the size below which the index is sorted in one piece.
  for (const std::size_t size : {16384u, 16385u, 20000u}) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << size << " keys, " << threads << " threads");
      Built b;
      build(b, std::vector<Key>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(size)), 1, threads);
      expect_same_lists(b);
    }
  }
}

TEST(WpIndex, SortedAndReverseInputs) {
  std::vector<Key> keys = small_key_set();
  for (const Key k : small_key_set()) keys.push_back(k);  // each key twice
  std::stable_sort(keys.begin(), keys.end(),
                   [](Key a, Key b) { return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b); });
  {
    SCOPED_TRACE("sorted");
    Built b;
    build(b, keys);
    expect_same_lists(b);
  }
  std::reverse(keys.begin(), keys.end());
  {
    SCOPED_TRACE("reverse");
    Built b;
    build(b, keys);
    expect_same_lists(b);
  }
}

TEST(WpIndex, FindFirstGivesTheFirstOfEqualKeys) {
  const std::vector<Key> pool = small_key_set();
  std::mt19937 rng(99);
  std::vector<Key> keys(400);
  for (Key& k : keys) k = pool[rng() % (pool.size() - 3)];  // some keys of the pool stay absent
  Built b;
  build(b, keys);
  for (const Key k : pool) {
    SCOPED_TRACE(::testing::Message() << std::hex << static_cast<std::uint32_t>(k));
    const auto list = b.reference.list(reference_bucket(k));
    const auto first = std::find_if(list.begin(), list.end(),
                                    [&](const Entry& e) { return std::get<0>(e) == static_cast<std::uint32_t>(k); });
    const WP_LIST* found = b.index.find_first(k);
    if (first == list.end()) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(entry_of(*found), *first);
    }
  }
  // A key that no callsign in the index has, between present ones.
  EXPECT_EQ(b.index.find_first(ENCODE("A0XYZ5")), nullptr);
  // Leading digit 0 never holds anything.
  EXPECT_EQ(b.index.find_first(ENCODE("a0xyz")), nullptr);
  EXPECT_EQ(b.index.find_first(0), nullptr);
}

TEST(WpIndex, FindFirstGivesAWritableEntry) {
  Built b;
  build(b, {ENCODE("QB7XYZ"), ENCODE("QB7XYZ")}, 0);
  WP_LIST* found = b.index.find_first(ENCODE("QB7XYZ"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->POSN, 0u);
  found->VALID = true;
  EXPECT_TRUE(b.index.bucket(leading_digit(ENCODE("Q")))[0].VALID);
}

// One entry that is not VALID, in any bucket from the blank's (0) to the
// ':' one's (39, the last before the rejected bucket), among VALID entries
// of the buckets on either side: the transfer pass will erase it.
TEST(WpIndex, AnyErasedSeesAnEntryThatIsNotValidInEveryBucket) {
  const std::string leading = std::string(" ") + std::string(KEY_CHARS);
  for (std::size_t i = 0; i < leading.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "callsign beginning '" << leading[i] << "'");
    const std::string erased = leading.substr(i, 1) + "AB1";
    const std::vector<Key> keys = {ENCODE("0AB1"), ENCODE(erased), ENCODE("::::::"), ENCODE("QB7XYZ")};
    ASSERT_EQ(leading_digit(ENCODE(erased)), i);
    for (const bool valid : {false, true}) {
      WpIndex index;
      const std::span<WP_LIST> entries = index.allocate(static_cast<std::int64_t>(keys.size()));
      for (std::size_t n = 0; n < keys.size(); ++n)
        entries[n] = WP_LIST{keys[n], static_cast<std::uint32_t>(n), n != 1 || valid};
      index.finish();
      EXPECT_EQ(any_erased(index), !valid);
    }
  }
}

TEST(WpIndex, ReleaseEmptiesEveryBucket) {
  Built b;
  build(b, small_key_set());
  b.index.release();
  EXPECT_EQ(b.index.size(), 0u);
  for (unsigned bucket = 0; bucket < BUCKETS; ++bucket) EXPECT_TRUE(b.index.bucket(bucket).empty());
}

}  // namespace
}  // namespace quivant::testing
