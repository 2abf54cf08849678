#include "index/callsign_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "index/reference_lists.hpp"

namespace quivant::testing {
namespace {

struct KeyCase {
  const char* callsign;
  std::uint32_t hex;
  std::int64_t signed_value;
  unsigned leading;
};

// Callsigns with their keys worked out by hand, in the order the keys sort.
const KeyCase kKnown[] = {
    {"", 0x00000000, 0, 0},
    {"a0xyz", 0x00280000, 2621440, 0},
    {"0A2XY", 0x07FBD9F8, 133945848, 1},
    {"A0", 0x44E80000, 1156055040, 11},
    {"A0xyz", 0x44E80000, 1156055040, 11},
    {"A0QABC", 0x450346AD, 1157842605, 11},
    {"A0XYZ", 0x450AE060, 1158340704, 11},
    {"A0XYZ/", 0x450AE060, 1158340704, 11},
    {"Q9QQQ", 0xAA6BACF8, -1435783944, 27},
    {"ZZZZZZ", 0xE6C4E6C4, -423303484, 36},
};

TEST(CallsignKey, KnownKeys) {
  for (const KeyCase& c : kKnown) {
    SCOPED_TRACE(c.callsign);
    const Key key = ENCODE(c.callsign);
    EXPECT_EQ(static_cast<std::uint32_t>(key), c.hex);
    EXPECT_EQ(static_cast<std::int32_t>(key), c.signed_value);  // the key as a signed 32-bit number
    EXPECT_EQ(leading_digit(key), c.leading);
  }
}

TEST(CallsignKey, KnownKeysSortInTheirListedOrder) {
  // Neighbours with equal keys must order both ways; the others one way only.
  for (std::size_t i = 0; i + 1 < std::size(kKnown); ++i) {
    const KeyCase& a = kKnown[i];
    const KeyCase& b = kKnown[i + 1];
    SCOPED_TRACE(std::string(a.callsign) + " / " + b.callsign);
    EXPECT_TRUE(INORDER(ENCODE(a.callsign), ENCODE(b.callsign)));
    EXPECT_EQ(INORDER(ENCODE(b.callsign), ENCODE(a.callsign)), a.hex == b.hex);
  }

  std::vector<std::string> shuffled;
  for (auto it = std::rbegin(kKnown); it != std::rend(kKnown); ++it) shuffled.push_back(it->callsign);
  std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
  std::stable_sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
    return !INORDER(ENCODE(b), ENCODE(a));
  });
  std::vector<std::uint32_t> keys;
  for (const auto& s : shuffled) keys.push_back(static_cast<std::uint32_t>(ENCODE(s)));
  std::vector<std::uint32_t> expected;
  for (const KeyCase& c : kKnown) expected.push_back(c.hex);
  EXPECT_EQ(keys, expected);
}

TEST(CallsignKey, NegativeKeysOrderAfterPositiveOnes) {
  const Key q = ENCODE("Q9QQQ");
  const Key a = ENCODE("A0XYZ");
  // As signed 32-bit numbers, as the stored form reads them.
  ASSERT_LT(static_cast<std::int32_t>(q), 0);
  ASSERT_GT(static_cast<std::int32_t>(a), 0);
  EXPECT_FALSE(INORDER(q, a));
  EXPECT_TRUE(INORDER(a, q));
  // "J" and "K" straddle the sign bit.
  EXPECT_TRUE(INORDER(ENCODE("JZZZZZ"), ENCODE("K0")));
  EXPECT_FALSE(INORDER(ENCODE("K0"), ENCODE("JZZZZZ")));
}

TEST(CallsignKey, DigitValues) {
  static const struct {
    char c;
    unsigned value;
  } cases[] = {
      {' ', 0},  {'\0', 0}, {'a', 0},  {'z', 0},  {'/', 0},  {'#', 0},  {'@', 0},
      {'\x82', 0} /* e acute */,       {'\x8E', 0} /* A umlaut */,     {'\xFF', 0},
      {'0', 1},  {'9', 10}, {'A', 11}, {'Z', 36}, {'-', 37}, {'.', 38}, {':', 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(digit_value(c.c), c.value);
  }
  for (std::size_t i = 0; i < KEY_CHARS.size(); ++i) EXPECT_EQ(digit_value(KEY_CHARS[i]), i + 1);
}

TEST(CallsignKey, EqualKeys) {
  using namespace std::string_literals;
  static const struct {
    std::string a, b;
  } cases[] = {
      {"A0", "A0    "},                     // short callsigns are padded with blanks
      {"A0", "A0xyz"},                      // lower case counts as blank
      {"A0XYZ", "A0XYZ/"},                  // so does every sign outside the alphabet
      {"A0", "A0\0XYZ"s},                   // a NUL ends the callsign
      {"", "\0QB7XYZ"s},                    // ... also in the first position
      {"QB7XYZ", "QB7XYZ.#32.ZZZ"},         // positions past 6 are ignored
      {"QB7XYZ", "QB7XYZ\0"s},
      {"QB7XY", "QB7XY\0Z"s},
      {"A", "A\xC3\xA9"},                   // accented (UTF-8 or code page) letters are blanks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(ENCODE(c.a), ENCODE(c.b));
  }
  EXPECT_NE(ENCODE("A0XYZ"), ENCODE("A0XYZ0"));  // a sixth character counts
}

TEST(CallsignKey, EveryPositionHasItsWeight) {
  // One alphabet character in position p, blanks elsewhere: its digit value
  // times 40 to the power of the positions to its right within its half.
  static const std::uint32_t weight[6] = {1600u << 16, 40u << 16, 1u << 16, 1600, 40, 1};
  for (std::size_t p = 0; p < 6; ++p) {
    for (std::size_t i = 0; i < KEY_CHARS.size(); ++i) {
      std::string s(6, ' ');
      s[p] = KEY_CHARS[i];
      EXPECT_EQ(static_cast<std::uint32_t>(ENCODE(s)), weight[p] * (i + 1)) << s;
    }
  }
}

TEST(CallsignKey, LargestKeyIsBelowTheRejectedMark) {
  EXPECT_EQ(static_cast<std::uint32_t>(ENCODE("::::::")), 0xF9FFF9FFu);
  EXPECT_EQ(leading_digit(ENCODE("::::::")), 39u);
  EXPECT_TRUE(INORDER(ENCODE("::::::"), REJECTED));
  EXPECT_FALSE(INORDER(REJECTED, ENCODE("::::::")));
}

TEST(CallsignKey, LeadingDigitIsTheFirstCharactersValue) {
  for (std::size_t i = 0; i < KEY_CHARS.size(); ++i) {
    const std::string high(1, KEY_CHARS[i]);
    EXPECT_EQ(leading_digit(ENCODE(high + "::::")), i + 1) << high;
    EXPECT_EQ(leading_digit(ENCODE(high)), i + 1) << high;
  }
  EXPECT_EQ(leading_digit(REJECTED), 40u);
  EXPECT_EQ(REJECTED_BUCKET, 40u);
  EXPECT_EQ(leading_digit(ENCODE(" A")), 0u);
  EXPECT_EQ(leading_digit(ENCODE("qb7xyz")), 0u);
}

// Keys around the places where a signed or a byte-wise comparison, or a
// careless 28/4 split, would go wrong.
const std::uint32_t kEdgeKeys[] = {
    0x00000000, 0x00000001, 0x0000000F, 0x00000010, 0x0000001F, 0x00000100, 0x0000FFFF,
    0x00010000, 0x44E80000, 0x44E8000F, 0x44E80010, 0x450AE060, 0x7FFFFFF0, 0x7FFFFFFF,
    0x80000000, 0x80000001, 0x8000000F, 0xAA6BACF8, 0xE6C4E6C4, 0xF9FFF9FF, 0xFFFFFFF0,
    0xFFFFFFFE, 0xFFFFFFFF,
};

TEST(CallsignKey, InorderIsUnsignedLessOrEqual) {
  for (const std::uint32_t x : kEdgeKeys) {
    for (const std::uint32_t y : kEdgeKeys) {
      const Key kx = static_cast<Key>(x);
      const Key ky = static_cast<Key>(y);
      SCOPED_TRACE(::testing::Message() << std::hex << x << " " << y);
      EXPECT_EQ(INORDER(kx, ky), x <= y);
      EXPECT_EQ(INORDER(kx, ky), reference_inorder(kx, ky));
      EXPECT_EQ(INORDER(kx, ky) && INORDER(ky, kx), x == y);
    }
  }
}

TEST(CallsignKey, RejectedMarkOrdersAfterEverything) {
  for (const std::uint32_t y : kEdgeKeys) {
    const Key ky = static_cast<Key>(y);
    SCOPED_TRACE(::testing::Message() << std::hex << y);
    EXPECT_TRUE(INORDER(ky, REJECTED));
    EXPECT_EQ(INORDER(REJECTED, ky), ky == REJECTED);
    EXPECT_TRUE(INORDER(ky, ky));
  }
}

}  // namespace
}  // namespace quivant::testing
