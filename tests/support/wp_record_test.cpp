#include "support/wp_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <vector>
#include <string>

#include "support/record_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/text_routines.hpp"

namespace quivant::testing {
namespace {

// Every string field: where it is stored, how wide, and how to reach it.
struct StringField {
  const char* name;
  std::size_t at;
  std::size_t width;
  std::function<std::string_view(const WP_REC&)> get;
  std::function<void(WP_REC&, std::string_view)> set;
};

template <auto Member>
StringField field(const char* name, std::size_t at, std::size_t width) {
  return {name, at, width, [](const WP_REC& r) { return (r.*Member).view(); },
          [](WP_REC& r, std::string_view v) { (r.*Member).assign(v); }};
}

// Offsets in the record as held in memory: the 202-byte layout.
const StringField kStrings[] = {
    field<&WP_REC::CALLSIGN>("CALLSIGN", 0, 7), field<&WP_REC::NAME>("NAME", 7, 13),
    field<&WP_REC::A_HOME>("A_HOME", 40, 41),   field<&WP_REC::T_HOME>("T_HOME", 81, 41),
    field<&WP_REC::A_ZIP>("A_ZIP", 122, 9),     field<&WP_REC::T_ZIP>("T_ZIP", 131, 9),
    field<&WP_REC::A_QTH>("A_QTH", 140, 31),    field<&WP_REC::T_QTH>("T_QTH", 171, 31),
};

WpBytes random_bytes(std::mt19937& rng) {
  WpBytes b;
  for (auto& byte : b) {
    // Plenty of NULs, so that fields end at every possible place.
    const unsigned v = rng() % 300;
    byte = static_cast<std::uint8_t>(v < 256 ? v : 0);
  }
  return b;
}

std::string text_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

TEST(WpRecord, FieldsAreStoredAtTheirOffsets) {
  WP_REC r;
  r.CALLSIGN.assign("QB7XYZ");
  r.NAME.assign("ABCDEFGHIJKL");
  r.SPARE = '\x7E';
  r.CHANGED = 'I';
  r.SEEN = 0x1234;
  r.A_DATE = 0x0A0B0C0D;
  r.T_DATE = -2;
  r.A_HOME.assign(std::string(40, 'H'));
  r.T_HOME.assign("QB7XYZ.#32.ZZZ");
  r.A_ZIP.assign("12345678");
  r.T_ZIP.assign("Z");
  r.A_QTH.assign(std::string(30, 'Q'));
  r.T_QTH.assign("T");
  const WpBytes b = encode_record(r);

  // Each layout as a board stores it: the dates in 4 or in 8 bytes, and
  // the fields after them where that puts them.
  struct Layout {
    std::size_t size;
    std::string a_date, t_date;
    std::size_t a_home, t_home, a_zip, t_zip, a_qth, t_qth;
  };
  const Layout kLayouts[] = {
      {194, "\x0D\x0C\x0B\x0A", "\xFE\xFF\xFF\xFF", 32, 73, 114, 123, 132, 163},
      {202, std::string("\x0D\x0C\x0B\x0A\0\0\0\0", 8), "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 40, 81, 122, 131, 140,
       171},
  };
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.size);
    std::vector<std::uint8_t> stored(l.size);
    narrow_records(std::span<const WpBytes>(&b, 1), l.size, stored);
    EXPECT_EQ(text_at(stored, 0, 7), std::string("QB7XYZ\0", 7));
    EXPECT_EQ(text_at(stored, 7, 13), std::string("ABCDEFGHIJKL\0", 13));
    EXPECT_EQ(stored[20], 0x7E);
    EXPECT_EQ(stored[21], 'I');
    EXPECT_EQ(stored[22], 0x34);
    EXPECT_EQ(stored[23], 0x12);
    EXPECT_EQ(text_at(stored, 24, l.a_date.size()), l.a_date);
    EXPECT_EQ(text_at(stored, 24 + l.a_date.size(), l.t_date.size()), l.t_date);
    EXPECT_EQ(text_at(stored, l.a_home, 41), std::string(40, 'H') + '\0');
    EXPECT_EQ(text_at(stored, l.t_home, 41), cat({"QB7XYZ.#32.ZZZ", std::string(27, '\0')}));
    EXPECT_EQ(text_at(stored, l.a_zip, 9), std::string("12345678\0", 9));
    EXPECT_EQ(text_at(stored, l.t_zip, 9), cat({"Z", std::string(8, '\0')}));
    EXPECT_EQ(text_at(stored, l.a_qth, 31), std::string(30, 'Q') + '\0');
    EXPECT_EQ(text_at(stored, l.t_qth, 31), cat({"T", std::string(30, '\0')}));
    ASSERT_EQ(l.t_qth + 31, l.size);

    // Read back from either layout, the record is the same.
    WpBytes wide;
    widen_records(stored, l.size, std::span<WpBytes>(&wide, 1));
    EXPECT_EQ(wide, b);
  }

  WP_REC back;
  decode_record(b, back);
  for (const StringField& f : kStrings) EXPECT_EQ(f.get(back), f.get(r)) << f.name;
  EXPECT_EQ(back.SPARE, r.SPARE);
  EXPECT_EQ(back.CHANGED, r.CHANGED);
  EXPECT_EQ(back.SEEN, r.SEEN);
  EXPECT_EQ(back.A_DATE, r.A_DATE);
  EXPECT_EQ(back.T_DATE, r.T_DATE);
}

// The real boards' files pin both layouts: every record of the 64-bit
// board's 202-byte file and of the 32-bit board's 194-byte file reads the
// same through the program as from the places the tests write down, and
// the callsigns are the ones the boards were given.
TEST(WpRecord, TheBoardsFilesReadAsTheirLayoutsSay) {
  struct Board {
    const char* file;
    std::size_t record_size, records;
    std::vector<std::string> some_calls;
  };
  const Board boards[] = {
      {"wp-board-202.sys", WIDE_RECORD_SIZE, 10, {"F5ZZZ", "F6FBB"}},
      {"wp-board-194.sys", NARROW_RECORD_SIZE, 18, {"DG3JLB", "EA5XYZ", "F5ZZZ", "EA3XYZ"}},
  };
  for (const Board& board : boards) {
    SCOPED_TRACE(board.file);
    const std::string text = read_fixture(board.file);
    const std::vector<std::uint8_t> db(text.begin(), text.end());
    ASSERT_EQ(db.size(), board.records * board.record_size);
    std::vector<std::string> calls;
    for (std::size_t n = 0; n < board.records; ++n) {
      SCOPED_TRACE(n);
      WpBytes wide;
      widen_records(std::span<const std::uint8_t>(db).subspan(n * board.record_size, board.record_size),
                    board.record_size, std::span<WpBytes>(&wide, 1));
      const WP_REC program = decode_record(wide);
      const WP_REC own = record_at(db, n, board.record_size);
      EXPECT_EQ(encode_record(program), encode_record(own));
      EXPECT_GT(own.A_DATE, 0);  // a board's dates are seconds since 1970
      calls.emplace_back(own.CALLSIGN.view());
    }
    for (const std::string& call : board.some_calls)
      EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  }
}

TEST(WpRecord, AStringEndsAtItsFirstNulAndHoldsAtMostWidthLessOne) {
  for (const StringField& f : kStrings) {
    SCOPED_TRACE(f.name);
    WpBytes b{};
    // No NUL in the whole field: the last byte is not part of the value.
    for (std::size_t i = 0; i < f.width; ++i) b[f.at + i] = static_cast<std::uint8_t>('a' + i % 26);
    WP_REC r;
    decode_record(b, r);
    EXPECT_EQ(f.get(r).size(), f.width - 1);
    EXPECT_EQ(f.get(r), text_at(b, f.at, f.width - 1));
    // A NUL in the middle ends it, whatever follows.
    b[f.at + 2] = 0;
    decode_record(b, r);
    EXPECT_EQ(f.get(r), text_at(b, f.at, 2));
    b[f.at] = 0;
    decode_record(b, r);
    EXPECT_EQ(f.get(r), "");
  }
}

TEST(WpRecord, UnchangedRecordsRoundTripByteForByte) {
  std::mt19937 rng(194);
  for (int round = 0; round < 2000; ++round) {
    const WpBytes b = random_bytes(rng);
    WP_REC r;
    decode_record(b, r);
    ASSERT_EQ(encode_record(r), b) << round;
    // A copy of the record, as the passes keep one, encodes the same way.
    const WP_REC copy = r;
    ASSERT_EQ(encode_record(copy), b) << round;
  }
}

TEST(WpRecord, ReassigningTheSameValueKeepsThePadding) {
  std::mt19937 rng(7);
  const WpBytes b = random_bytes(rng);
  WP_REC r;
  decode_record(b, r);
  for (const StringField& f : kStrings) f.set(r, std::string(f.get(r)));
  EXPECT_EQ(encode_record(r), b);
}

TEST(WpRecord, AChangedStringIsNulPaddedAndNothingElseMoves) {
  static const char* const values[] = {"", "X", "QB7XYZ", "QB7XYZ.#32.ZZZ.EU.QB7XYZ.#32.ZZZ.EU.ABCDEFG"};
  std::mt19937 rng(31);
  for (const StringField& f : kStrings) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(f.name) + " = " + value);
      WpBytes b = random_bytes(rng);
      b[f.at + 1] = 'w';  // the stored value is never empty, so "" is a change
      b[f.at] = 'v';
      WP_REC r;
      decode_record(b, r);
      f.set(r, value);
      const std::string kept(f.get(r));  // cut to the field's maximum
      ASSERT_LE(kept.size(), f.width - 1);
      ASSERT_EQ(kept, std::string(value).substr(0, f.width - 1));

      const WpBytes out = encode_record(r);
      WpBytes expected = b;
      std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(f.at), f.width, 0);
      std::copy(kept.begin(), kept.end(), expected.begin() + static_cast<std::ptrdiff_t>(f.at));
      EXPECT_EQ(out, expected);

      WP_REC back;
      decode_record(out, back);
      EXPECT_EQ(f.get(back), kept);
    }
  }
}

TEST(WpRecord, OtherFieldsAreWrittenOverTheStoredBytes) {
  std::mt19937 rng(5);
  const WpBytes b = random_bytes(rng);
  WP_REC r;
  decode_record(b, r);
  r.CHANGED = 'I';
  r.SEEN = 0xBEEF;
  r.T_DATE = 0x11223344;
  WpBytes expected = b;
  expected[21] = 'I';
  expected[22] = 0xEF;
  expected[23] = 0xBE;
  // A changed date is stored in all 8 bytes.
  const std::uint8_t t_date[] = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
  std::copy(std::begin(t_date), std::end(t_date), expected.begin() + 32);
  EXPECT_EQ(encode_record(r), expected);
}

// The index's own decoding and encoding of the home fields give what the
// whole record's give: the same three values, and the same bytes when the
// home fields and CHANGED change (or stay, or change to what they were).
TEST(WpRecord, TheIndexFieldsDecodeAndEncodeAsTheWholeRecord) {
  static const char* const homes[] = {"", "QB7XYZ", "QB7XYZ.#32.ZZZ.EU", "QB7XYZ.#32.ZZZ.EU.QB7XYZ.#32.ZZZ.EU.ABCDEFG"};
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const WpBytes b = random_bytes(rng);
    WP_REC whole;
    decode_record(b, whole);
    const IndexFields f = decode_index_fields(b);
    ASSERT_EQ(f.CALLSIGN, whole.CALLSIGN);
    ASSERT_EQ(f.A_HOME, whole.A_HOME);
    ASSERT_EQ(f.T_HOME, whole.T_HOME);

    WpString<40> a = f.A_HOME, t = f.T_HOME;
    if (round % 4 != 0) a.assign(homes[rng() % std::size(homes)]);
    if (round % 3 != 0) t.assign(homes[rng() % std::size(homes)]);
    whole.A_HOME = a;
    whole.T_HOME = t;
    whole.CHANGED = 'I';
    WpBytes narrow = b;
    encode_home_fields(narrow, a, t, 'I');
    EXPECT_EQ(narrow, encode_record(whole));
  }
}

TEST(WpRecord, ANewRecordIsAllNulsBesideItsValues) {
  WP_REC r;
  EXPECT_EQ(encode_record(r), WpBytes{});
  r.NAME.assign("JO");
  WpBytes expected{};
  expected[7] = 'J';
  expected[8] = 'O';
  EXPECT_EQ(encode_record(r), expected);
}

}  // namespace
}  // namespace quivant::testing
