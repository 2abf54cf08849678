#include "transfer/normalisation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

enum class Field { CALLSIGN, NAME, A_ZIP, T_ZIP, A_QTH, T_QTH };

const char* field_name(Field f) {
  switch (f) {
    case Field::CALLSIGN: return "CALLSIGN";
    case Field::NAME: return "NAME";
    case Field::A_ZIP: return "A_ZIP";
    case Field::T_ZIP: return "T_ZIP";
    case Field::A_QTH: return "A_QTH";
    case Field::T_QTH: return "T_QTH";
  }
  return "?";
}

void set(WP_REC& r, Field f, std::string_view v) {
  switch (f) {
    case Field::CALLSIGN: r.CALLSIGN.assign(v); break;
    case Field::NAME: r.NAME.assign(v); break;
    case Field::A_ZIP: r.A_ZIP.assign(v); break;
    case Field::T_ZIP: r.T_ZIP.assign(v); break;
    case Field::A_QTH: r.A_QTH.assign(v); break;
    case Field::T_QTH: r.T_QTH.assign(v); break;
  }
}

std::string get(const WP_REC& r, Field f) {
  switch (f) {
    case Field::CALLSIGN: return std::string(r.CALLSIGN.view());
    case Field::NAME: return std::string(r.NAME.view());
    case Field::A_ZIP: return std::string(r.A_ZIP.view());
    case Field::T_ZIP: return std::string(r.T_ZIP.view());
    case Field::A_QTH: return std::string(r.A_QTH.view());
    case Field::T_QTH: return std::string(r.T_QTH.view());
  }
  return {};
}

constexpr Field ALL_FIELDS[] = {Field::CALLSIGN, Field::NAME, Field::A_ZIP, Field::T_ZIP, Field::A_QTH, Field::T_QTH};

// The field normalised alone in an otherwise empty record; the other fields
// must stay empty.
std::string normalised(Field f, std::string_view input) {
  WP_REC r;
  set(r, f, input);
  normalise(r);
  for (Field other : ALL_FIELDS) {
    if (other == f) continue;
    EXPECT_EQ(get(r, other), "") << field_name(other) << " touched while normalising " << field_name(f);
  }
  return get(r, f);
}

// What one field's text becomes, alone in a record.
struct Case {
  const char* label;
  Field field;
  std::string_view input;
  std::string_view result;
};

// Code page 437: 90h is a capital E acute, 82h its small letter.
const Case kCases[] = {
    // Worked examples.
    {"callsign in capitals", Field::CALLSIGN, "QA1xyz", "QA1XYZ"},
    {"name: blank made a dash", Field::NAME, "JEAN PAUL", "Jean-Paul"},
    {"name: comma made a dash, apostrophe starts a run", Field::NAME, "o'neil,pat", "O'Neil-Pat"},
    {"name: underscore made a dash", Field::NAME, "MARY_ANN", "Mary-Ann"},
    {"name: one run, one capital", Field::NAME, "McDONALD", "Mcdonald"},
    {"name: a single letter", Field::NAME, "a", "A"},
    {"QTH: dashes made blanks", Field::A_QTH, "STRATFORD-UPON-AVON", "Stratford Upon Avon"},
    {"QTH: the dot and blank stay", Field::A_QTH, "ST. ALBANS", "St. Albans"},
    {"QTH: underscore made a blank", Field::T_QTH, "new_york", "New York"},
    {"zip: blank made a dash, capitals", Field::A_ZIP, "ab1 2cd", "AB1-2CD"},
    {"zip: underscore made a dash", Field::T_ZIP, "75_001", "75-001"},
    {"QTH: a digit ends a run", Field::A_QTH, "2ND AVENUE", "2Nd Avenue"},

    // Each field has its own separators: what one replaces another keeps.
    {"separators of the name", Field::NAME, "a,b-c_d e", "A-B-C-D-E"},
    {"separators of A_ZIP", Field::A_ZIP, "a,b-c_d ", "A,B-C-D-"},
    {"separators of T_ZIP", Field::T_ZIP, "a,b-c_d ", "A,B-C-D-"},
    {"separators of A_QTH", Field::A_QTH, "a,b-c_d e", "A,B C D E"},
    {"separators of T_QTH", Field::T_QTH, "a,b-c_d e", "A,B C D E"},
    {"the callsign has no separators", Field::CALLSIGN, "a,b-c_", "A,B-C_"},
    // A separator replaced counts as a non-letter for the next position.
    {"name: comma replaced ends a run", Field::NAME, "ab,cd", "Ab-Cd"},
    {"QTH: dash replaced ends a run", Field::A_QTH, "ab-cd", "Ab Cd"},
    {"QTH: blank ends a run", Field::A_QTH, "ab cd", "Ab Cd"},
    // Digits and punctuation are not letters either.
    {"name: digit, dot and apostrophe end runs", Field::NAME, "a1b.c'd", "A1B.C'D"},
    {"QTH: digit and slash end runs", Field::A_QTH, "x9y/z", "X9Y/Z"},

    // The accented letters of the letter set take part in letter runs.
    {"name: E acute made small", Field::NAME, "JOS\x90", "Jos\x82"},
    {"name: U umlaut made small", Field::NAME, "M\x9ALLER", "M\x81ller"},
    {"name: N tilde made small", Field::NAME, "NU\xA5\x45Z", "Nu\xA4\x65z"},
    {"name: accented capital first stays", Field::NAME, "\x90MILE", "\x90mile"},
    // Only a..z are upper-cased.
    {"name: accented small letter first stays", Field::NAME, "\x82MILE", "\x82mile"},
    {"QTH: O umlaut made small", Field::A_QTH, "K\x99LN", "K\x94ln"},
    {"QTH: A umlaut first, AE and C cedilla made small", Field::T_QTH, "\x8E\x92R\x80", "\x8E\x91r\x87"},
    // A5h (N tilde) that is not first becomes small, the letter after it too.
    {"QTH: N tilde inside a run", Field::A_QTH, "CA\xA5ON", "Ca\xA4on"},
    // 85h (a grave) and 8Fh (A ring) are not in the letter set: what follows
    // them starts a new run, and they are left as they are.
    {"name: a grave is no letter", Field::NAME, "\x85LA", "\x85La"},
    {"QTH: A ring is no letter", Field::A_QTH, "\x8FSA", "\x8FSa"},
    {"name: A ring inside a word", Field::NAME, "L\x8F" "A", "L\x8F" "A"},
    // Callsigns and zips are only upper-cased, and only a..z.
    {"callsign: accented letters stay", Field::CALLSIGN, "qa\x82\x90", "QA\x82\x90"},
    {"zip: accented letters stay", Field::A_ZIP, "\x82\x62 1", "\x82\x42-1"},
};

TEST(Normalisation, EachFieldByItsOwnRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.label << " (" << field_name(c.field) << ")");
    EXPECT_EQ(normalised(c.field, c.input), c.result);
  }
}

// The case pairs, written out: a..z over A..Z, and the seven code-page-437
// capitals of the letter set over their small letters.
constexpr std::string_view kSmallLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kCapitalLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// C cedilla, U umlaut, E acute, A umlaut, AE, O umlaut, N tilde.
constexpr std::string_view kAccentedCapitals = "\x80\x9A\x90\x8E\x92\x99\xA5";
constexpr std::string_view kAccentedSmalls = "\x87\x81\x82\x84\x91\x94\xA4";

// `c` replaced by its partner when it is in `from`.
char swapped(char c, std::string_view from, std::string_view to) {
  const auto at = from.find(c);
  return at == std::string_view::npos ? c : to[at];
}

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Every byte but NUL, through the callsign (upper-casing only), as the second
// character of a name (upper-casing, then made small after a letter, then
// separators), and between two letters of a name (the one after it is made
// small only if it is a letter): a..z are the only letters upper-cased, only
// A..Z and the seven accented capitals are made small, and the letter set is
// the 52 letters of a..z and A..Z with the 14 accented ones.
TEST(Normalisation, EveryCharacterThroughCallsignAndName) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(::testing::Message() << "byte " << b);
    const char c = static_cast<char>(b);
    const char up = swapped(c, kSmallLetters, kCapitalLetters);
    EXPECT_EQ(normalised(Field::CALLSIGN, std::string(1, c)), std::string(1, up));

    const bool separator = c == ' ' || c == ',' || c == '_';
    const char small =
        separator ? '-' : swapped(swapped(c, kCapitalLetters, kSmallLetters), kAccentedCapitals, kAccentedSmalls);
    EXPECT_EQ(normalised(Field::NAME, std::string{'x', c}), std::string({'X', small}));

    const bool letter =
        in(kSmallLetters, c) || in(kCapitalLetters, c) || in(kAccentedCapitals, c) || in(kAccentedSmalls, c);
    EXPECT_EQ(normalised(Field::NAME, std::string{'x', c, 'y'}), std::string({'X', small, letter ? 'y' : 'Y'}));
  }
}

TEST(Normalisation, NoFieldChangesItsLength) {
  WP_REC r = Rec()
                 .call("qa1 -_")
                 .name("  ,,__ a b c")
                 .a_zip(" _ _ _ _")
                 .t_zip("x")
                 .a_qth("--__  the long road to nowhere")
                 .t_qth("-")
                 .rec();
  const std::size_t before[] = {r.CALLSIGN.size(), r.NAME.size(), r.A_ZIP.size(),
                                r.T_ZIP.size(),    r.A_QTH.size(), r.T_QTH.size()};
  normalise(r);
  const std::size_t after[] = {r.CALLSIGN.size(), r.NAME.size(), r.A_ZIP.size(),
                               r.T_ZIP.size(),    r.A_QTH.size(), r.T_QTH.size()};
  for (std::size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(after[i], before[i]) << field_name(ALL_FIELDS[i]);
  EXPECT_EQ(r.CALLSIGN.view(), "QA1 -_");
  EXPECT_EQ(r.NAME.view(), "-------A-B-C");
  EXPECT_EQ(r.A_ZIP.view(), "--------");
  EXPECT_EQ(r.A_QTH.view(), "      The Long Road To Nowhere");
  EXPECT_EQ(r.T_QTH.view(), " ");
}

// Bytes after a field's end are padding the normalisation never sees.
TEST(Normalisation, EmptyFieldsStayEmptyAndStoredBytesStay) {
  WpBytes stored{};
  stored[5] = 'z';    // padding of the empty callsign
  stored[7 + 3] = 'y';  // padding of the empty name
  stored[132 + 29] = '_';  // padding of the empty A_QTH
  WP_REC r;
  decode_record(stored, r);
  normalise(r);
  for (Field f : ALL_FIELDS) EXPECT_EQ(get(r, f), "") << field_name(f);
  EXPECT_EQ(encode_record(r), stored);
}

// Only the callsign, name, zips and QTHs are normalised; everything else is
// left as it came, CHANGED included, also when the record was changed.
TEST(Normalisation, OtherFieldsAndChangedAreUntouched) {
  static const char changed_values[] = {'\0', 'I', 'x', '\xFF'};
  for (const char changed : changed_values) {
    WP_REC r = Rec()
                   .call("qa1xyz")
                   .name("jean paul")
                   .spare('s')
                   .changed(changed)
                   .seen(65535)
                   .a_date(-7)
                   .t_date(123456789)
                   .a_home("qb7zz.#32.zzz eu")
                   .t_home("a_b-c,d")
                   .a_zip("ab1 2cd")
                   .rec();
    normalise(r);
    EXPECT_EQ(r.NAME.view(), "Jean-Paul");
    EXPECT_EQ(r.CHANGED, changed);
    EXPECT_EQ(r.SPARE, 's');
    EXPECT_EQ(r.SEEN, 65535);
    EXPECT_EQ(r.A_DATE, -7);
    EXPECT_EQ(r.T_DATE, 123456789);
    EXPECT_EQ(r.A_HOME.view(), "qb7zz.#32.zzz eu");
    EXPECT_EQ(r.T_HOME.view(), "a_b-c,d");
  }
}

TEST(Normalisation, AlreadyStandardRecordIsLeftAsItIs) {
  const WP_REC original = Rec()
                              .call("QA1XYZ")
                              .name("Jean-Paul")
                              .a_zip("AB1-2CD")
                              .t_zip("75-001")
                              .a_qth("St. Albans")
                              .t_qth("2Nd Avenue")
                              .rec();
  WP_REC r = original;
  normalise(r);
  for (Field f : ALL_FIELDS) EXPECT_EQ(get(r, f), get(original, f)) << field_name(f);
}

}  // namespace
}  // namespace quivant::testing
