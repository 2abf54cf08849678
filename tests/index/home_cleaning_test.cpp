#include "index/home_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quivant::testing {
namespace {

struct CleanCase {
  const char* stored;
  const char* cleaned;
  bool well_formed;
};

std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    }
  }
  return out;
}

const CleanCase kKnown[] = {
    {"QB7XYZ.#32.ZZZ", "QB7XYZ.#32.ZZZ", true},
    {"QB7XYZ,#32,ZZZ,", "QB7XYZ.#32.ZZZ", true},
    {".QB7XYZ.#32.ZZZ.", "QB7XYZ.#32.ZZZ", true},
    {"qb7_xyz.#32.zzz", "QB7-XYZ.#32.ZZZ", true},
    {"AB.C.D", "AB.C.D", true},
    {"A.B.C", "A.B.C", false},
    {"QB7XYZ", "QB7XYZ", false},
    {"QB7XYZ.#32", "QB7XYZ.#32", false},
    {"QB7XYZ,#32", "QB7XYZ.#32", false},  // a comma makes one dot, not two
    {"QB7XYZ..#32.ZZZ", "QB7XYZ..#32.ZZZ", false},
    {"QB7XYZ,.#32.ZZZ", "QB7XYZ..#32.ZZZ", false},
    {"QB7XYZ.,#32.ZZZ", "QB7XYZ..#32.ZZZ", true},
    {"QB7XYZ,,#32.ZZZ", "QB7XYZ..#32.ZZZ", true},
    {"QB7 XYZ.#32.ZZZ", "QB7 XYZ.#32.ZZZ", false},
    {"@", "", false},
    {",.:.,", "", false},
    {"", "", false},
};

// The "@", the trimming and the characters outside the address set.
const CleanCase kMore[] = {
    // Only the text after the first "@" survives, and is cleaned in turn.
    {"QB7ABC@qb7xyz.#32.zzz", "QB7XYZ.#32.ZZZ", true},
    {"QB7ABC @ ,QB7XYZ.#32.ZZZ:", " .QB7XYZ.#32.ZZZ", false},
    {"QB7ABC@,QB7XYZ.#32.ZZZ:", "QB7XYZ.#32.ZZZ", true},
    {"QB7XYZ@", "", false},
    {"@@", "@", false},
    // A second "@" stays in the text and is not an address character.
    {"QB7ABC@QB7XYZ.#32.ZZZ@EU", "QB7XYZ.#32.ZZZ@EU", false},
    {"@QB7XYZ.#32@ZZZ", "QB7XYZ.#32@ZZZ", false},
    // Separators go from both ends, whatever their mix; inner ones stay.
    {":,.QB7XYZ.#32.ZZZ.,:", "QB7XYZ.#32.ZZZ", true},
    {":QB7XYZ:#32:ZZZ:", "QB7XYZ:#32:ZZZ", false},
    {"QB7XYZ.#32.ZZZ ", "QB7XYZ.#32.ZZZ ", false},  // a blank is no separator
    // Accented and other letters stay unchanged and fail the field.
    {"QB7XYZ.#32.Z\x82Z", "QB7XYZ.#32.Z\x82Z", false},
    {"qb7xyz.#32.z\x84z", "QB7XYZ.#32.Z\x84Z", false},
    {"QB7XYZ.#32.ZZZ\x8E", "QB7XYZ.#32.ZZZ\x8E", false},
    {"QB7XYZ.#32.ZZ/Z", "QB7XYZ.#32.ZZ/Z", false},
    {"QB7XYZ.#32.Z_Z", "QB7XYZ.#32.Z-Z", true},
    // Five characters are never enough; six with two dots are.
    {"A.B.C.", "A.B.C", false},
    {",A.B.CD", "A.B.CD", true},
    {"A,B,CD", "A.B.CD", true},
    {"a.b.cd", "A.B.CD", true},
    // The dot test looks at the stored next character.
    {"QB7XYZ.,,#32", "QB7XYZ...#32", true},
    {"QB7XYZ,,.#32", "QB7XYZ...#32", false},
    // The longest field there is.
    {"QB7XYZ.#32.ZZZ.EU.QB7XYZ.#32.ZZZ.EU.ABCD", "QB7XYZ.#32.ZZZ.EU.QB7XYZ.#32.ZZZ.EU.ABCD", true},
};

void check(const CleanCase& c) {
  SCOPED_TRACE(printable(c.stored));
  WpString<40> field;
  field.assign(c.stored);
  ASSERT_EQ(field.view(), c.stored);
  const HomeVerdict v = clean_home(field);
  EXPECT_EQ(printable(field.view()), printable(c.cleaned));
  EXPECT_EQ(v.well_formed, c.well_formed);
}

TEST(HomeCleaning, KnownCleanings) {
  for (const CleanCase& c : kKnown) check(c);
}

TEST(HomeCleaning, AtSignsTrimmingAndForeignCharacters) {
  for (const CleanCase& c : kMore) check(c);
}

TEST(HomeCleaning, CleaningAFieldReplacesItsWholeText) {
  // A shorter result must not leave the old characters visible.
  WpString<40> field;
  field.assign("STATION@QB7XYZ.#32.ZZZ,,,");
  clean_home(field);
  EXPECT_EQ(field.view(), "QB7XYZ.#32.ZZZ");
  EXPECT_EQ(field.size(), 14u);
  field.assign("@");
  clean_home(field);
  EXPECT_TRUE(field.empty());
}

}  // namespace
}  // namespace quivant::testing
