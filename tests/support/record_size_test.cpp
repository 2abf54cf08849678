#include "support/record_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/record_builder.hpp"
#include "support/record_layout.hpp"
#include "support/temp_dir.hpp"

#ifdef QUIVANT_HAVE_WPGEN
#include "wpgen/generator.hpp"
#endif

namespace quivant::testing {
namespace {

std::optional<std::size_t> told(const std::vector<std::uint8_t>& file) {
  const std::size_t size = read_record_size(file).size;
  return size == 0 ? std::nullopt : std::optional<std::size_t>(size);
}

// Stations as boards hold them: dates of this century and of the 1990s,
// some never set, names, zips and QTHs of every length.
std::vector<Rec> realistic(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Rec> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string call = "F";
    call += static_cast<char>('1' + rng() % 9);
    call.append(1 + rng() % 3, static_cast<char>('A' + rng() % 26));
    Rec r = Rec::station(call).name(std::string(rng() % 13, 'n')).a_qth(std::string(rng() % 31, 'q'));
    r.a_date(static_cast<std::int32_t>(725846400 + rng() % 1000000000));
    if (rng() % 3 != 0) r.t_date(static_cast<std::int32_t>(725846400 + rng() % 1000000000));
    if (rng() % 4 == 0) r.t_home("F6FBB").a_zip("31000");
    out.push_back(r);
  }
  return out;
}

// The records of both sizes, from one record up, whole and with a partial
// tail, are told apart. Only a file whose one whole 202-byte record reads
// as a record of either size, and whose length is a whole number of
// neither, is refused: nothing in it tells.
TEST(RecordSize, RealisticFilesOfBothSizesAreToldApart) {
  for (std::size_t n = 1; n <= 100; ++n) {
    const std::vector<std::uint8_t> narrow = database(realistic(n, static_cast<std::uint32_t>(n)));
    const std::vector<std::uint8_t> wide = widened(narrow);
    for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{80}, std::size_t{193}}) {
      SCOPED_TRACE(::testing::Message() << n << " records, tail " << tail);
      std::vector<std::uint8_t> n_file = narrow, w_file = wide;
      n_file.resize(n_file.size() + tail, 0x41);
      w_file.resize(w_file.size() + tail, 0x41);
      const auto open = [&](const std::vector<std::uint8_t>& f) { return tail != 0 && f.size() / WIDE_RECORD_SIZE == 1; };
      const std::optional<std::size_t> n_told = told(n_file), w_told = told(w_file);
      if (!(open(n_file) && n_told == std::nullopt)) {
        EXPECT_EQ(n_told, NARROW_RECORD_SIZE);
      }
      if (!(open(w_file) && w_told == std::nullopt)) {
        EXPECT_EQ(w_told, WIDE_RECORD_SIZE);
      }
    }
  }
}

#ifdef QUIVANT_HAVE_WPGEN
TEST(RecordSize, GeneratedDatabasesAreToldApart) {
  for (const std::uint64_t n : {1u, 7u, 8u, 97u, 101u, 1000u, 20000u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> narrow;
    wpgen::generate(n, wpgen::Order::random, n, [&](const WpBytes& b) {
      std::uint8_t stored[NARROW_RECORD_SIZE];
      narrow_records(std::span<const WpBytes>(&b, 1), NARROW_RECORD_SIZE, stored);
      narrow.insert(narrow.end(), std::begin(stored), std::end(stored));
    });
    EXPECT_EQ(told(narrow), NARROW_RECORD_SIZE);
    EXPECT_EQ(told(widened(narrow)), WIDE_RECORD_SIZE);
  }
}
#endif

TEST(RecordSize, TheRealBoardsFileIsOf202Bytes) {
  const std::string text = read_fixture("wp-board-202.sys");
  const std::vector<std::uint8_t> board(text.begin(), text.end());
  ASSERT_EQ(board.size(), 2020u);
  EXPECT_EQ(told(board), WIDE_RECORD_SIZE);
  EXPECT_EQ(told(narrowed(board)), NARROW_RECORD_SIZE);
}

// A file shorter than one 202-byte record is read as 194 bytes, whatever it
// holds: an empty database and a partial one are runs of their own.
TEST(RecordSize, AFileShorterThan202BytesIs194) {
  std::mt19937 rng(3);
  for (std::size_t size = 0; size < WIDE_RECORD_SIZE; size += 7) {
    std::vector<std::uint8_t> random(size);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(told(random), NARROW_RECORD_SIZE) << size;
    EXPECT_EQ(told(std::vector<std::uint8_t>(size, 0)), NARROW_RECORD_SIZE) << size;
  }
}

TEST(RecordSize, RandomBytesAreRefused) {
  std::mt19937 rng(202);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> random(16 * WIDE_RECORD_SIZE + rng() % 20000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(told(random), std::nullopt) << random.size();
  }
}

// Zeros could be records of either size: only a size that is a whole number
// of records of exactly one of them says which.
TEST(RecordSize, ZerosAreRefusedWhereTheSizeCannotTell) {
  static const struct {
    std::size_t bytes;
    std::optional<std::size_t> size;
  } cases[] = {
      {19594, std::nullopt},  // 101 records of 194 bytes and 97 of 202
      {1000, std::nullopt},   // neither
      {202, WIDE_RECORD_SIZE},
      {202 * 20, WIDE_RECORD_SIZE},
      {194 * 2, NARROW_RECORD_SIZE},
  };
  for (const auto& c : cases) EXPECT_EQ(told(std::vector<std::uint8_t>(c.bytes, 0)), c.size) << c.bytes;
}

// Damage inside the records keeps their size as long as most of them still
// look like records, and one damaged date does not turn a file; a file of
// another kind that happens to have the 202-byte date pattern is refused,
// not read.
TEST(RecordSize, DamagedRecords) {
  const std::vector<std::uint8_t> narrow = database(realistic(64, 9));
  const std::vector<std::uint8_t> wide = widened(narrow);
  static const struct {
    const char* what;
    std::size_t record_size;
    std::size_t at;       // in every record
    std::uint8_t value;
    std::size_t every;    // records
    std::optional<std::size_t> expected;
  } cases[] = {
      {"a callsign without its NUL", 202, 1, 'Z', 2, WIDE_RECORD_SIZE},
      {"a name without its NUL", 194, 8, 'N', 3, NARROW_RECORD_SIZE},
      {"the upper half of one date", 202, 29, 0x12, 64, WIDE_RECORD_SIZE},
      {"no text field ended in 202-byte records", 202, 0, 0, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file = c.record_size == WIDE_RECORD_SIZE ? wide : narrow;
    for (std::size_t r = 0; r * c.record_size < file.size(); r += c.every) {
      std::uint8_t* record = file.data() + r * c.record_size;
      if (c.expected == std::nullopt) {
        // Every byte of the texts set, the dates left as they are.
        for (std::size_t i = 0; i < c.record_size; ++i)
          if (i < 24 || i >= 40) record[i] = 0x55;
      } else {
        record[c.at] = c.value;
        if (c.at == 1) std::fill_n(record, 7, 'Z');
        if (c.at == 8) std::fill_n(record + 7, 13, 'N');
      }
    }
    EXPECT_EQ(told(file), c.expected);
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// A station laid out by hand in `size` bytes: CALLSIGN 0 (7), NAME 7 (13),
// SPARE 20, CHANGED 21, SEEN 22 (2), A_DATE 24 and T_DATE 24 + w, w = 4 or 8
// (little-endian, the upper half of an 8-byte date the sign of its lower),
// then A_HOME (41), T_HOME (41), A_ZIP (9), T_ZIP (9), A_QTH (31), T_QTH (31)
// from 24 + 2w. Texts end in a NUL; the rest of each field is zeros.
void lay_out(std::uint8_t* r, std::size_t size, std::mt19937& rng) {
  const std::size_t w = size == 202 ? 8 : 4;
  const auto text = [&](std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), r + at); };
  std::string call = std::string(1, static_cast<char>('A' + rng() % 26)) + static_cast<char>('0' + rng() % 10);
  call.append(1 + rng() % 3, static_cast<char>('A' + rng() % 26));
  text(0, call);
  text(7, std::string(rng() % 13, 'n'));
  r[22] = static_cast<std::uint8_t>(rng());
  for (const std::size_t at : {std::size_t{24}, 24 + w}) {
    const std::uint32_t date = rng() % 5 == 0 ? 0 : static_cast<std::uint32_t>(725846400 + rng() % 1100000000);
    for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(date >> (8 * i));
  }
  const std::size_t home = 24 + 2 * w;
  text(home, call + ".#32.FRA.EU");
  text(home + 41, "F6FBB.FMLR.FRA.EU");
  text(home + 82, "31000");
  text(home + 100, "Toulouse");
}

std::vector<std::uint8_t> laid_out(std::size_t records, std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> file(records * size, 0);
  for (std::size_t i = 0; i < records; ++i) lay_out(file.data() + i * size, size, rng);
  return file;
}

// The kinds of damage a database meets, on files of both sizes: none reads
// it as the other size. Only a file of a few records (at most five whole
// ones of 202 bytes), which damage may leave with no more than one fitting
// record, may be refused.
TEST(RecordSize, DamageNeverTurnsTheSize) {
  using Damage = void (*)(std::vector<std::uint8_t>&, std::size_t size, std::mt19937&);
  static const struct {
    const char* what;
    Damage damage;
  } kinds[] = {
      {"cut mid-record", [](auto& f, std::size_t size, auto& rng) { f.resize(f.size() - 1 - rng() % (size - 1)); }},
      {"one record of random bytes",
       [](auto& f, std::size_t size, auto& rng) {
         const std::size_t at = rng() % (f.size() / size) * size;
         for (std::size_t i = 0; i < size; ++i) f[at + i] = static_cast<std::uint8_t>(rng());
       }},
      {"the upper half of one date not 00 or FF (bytes 28-31)",
       [](auto& f, std::size_t size, auto& rng) {
         const std::size_t at = rng() % (f.size() / size) * size + 28;
         f[at] = 0x01, f[at + 1] = 0x00, f[at + 2] = 0x00, f[at + 3] = 0x00;
       }},
      {"text over one record",
       [](auto& f, std::size_t size, auto& rng) {
         const std::size_t at = rng() % (f.size() / size) * size + rng() % (size - 20);
         for (std::size_t i = 0; i < 20 + rng() % 180 && at + i < f.size(); ++i) f[at + i] = "QSL via bureau "[i % 15];
       }},
      {"cut mid-record and one record zeroed",
       [](auto& f, std::size_t size, auto& rng) {
         f.resize(f.size() - 1 - rng() % (size - 1));
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(rng() % (f.size() / size) * size), size, 0);
       }},
      {"a quarter of the records damaged",
       [](auto& f, std::size_t size, auto& rng) {
         for (std::size_t r = 0; r < f.size() / size; r += 4) f[r * size + 8 + rng() % 12] = 0x07;
       }},
      {"zeros at the start",
       [](auto& f, std::size_t size, auto& rng) { std::fill_n(f.begin(), rng() % (f.size() - size), 0); }},
      {"text over several records (up to three, at most a quarter of the file)",
       [](auto& f, std::size_t size, auto& rng) {
         const std::size_t at = rng() % (f.size() / 2);
         for (std::size_t i = 0; i < std::min(3 * size, f.size() / 4) && at + i < f.size(); ++i)
           f[at + i] = "73 de F6FBB "[i % 12];
       }},
  };
  for (const auto& kind : kinds)
    for (const std::size_t size : {std::size_t{194}, std::size_t{202}})
      for (const std::size_t records : {2u, 3u, 5u, 12u, 100u, 700u}) {
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
          SCOPED_TRACE(::testing::Message() << kind.what << ", " << records << " of " << size << ", seed " << seed);
          std::mt19937 rng(seed);
          std::vector<std::uint8_t> file = laid_out(records, size, seed);
          kind.damage(file, size, rng);
          const std::optional<std::size_t> size_told = told(file);
          if (size_told == std::nullopt && file.size() / 202 <= 5) continue;
          EXPECT_EQ(size_told, size);
        }
      }
}

// The 32-bit board's own file, and each of its prefixes of 1 to 18 records,
// is of 194-byte records; the same records widened by hand (each date's
// upper half the sign of its lower half) are of 202.
TEST(RecordSize, The32BitBoardsFileIsOf194Bytes) {
  const std::string text = read_fixture("wp-board-194.sys");
  const std::vector<std::uint8_t> board(text.begin(), text.end());
  ASSERT_EQ(board.size(), 18u * 194u);
  for (std::size_t n = 1; n <= 18; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> narrow(board.begin(), board.begin() + static_cast<std::ptrdiff_t>(n * 194)), wide;
    for (std::size_t r = 0; r < n; ++r) {
      const auto rec = narrow.begin() + static_cast<std::ptrdiff_t>(r * 194);
      wide.insert(wide.end(), rec, rec + 28);
      wide.insert(wide.end(), 4, (rec[27] & 0x80) ? 0xFF : 0x00);
      wide.insert(wide.end(), rec + 28, rec + 32);
      wide.insert(wide.end(), 4, (rec[31] & 0x80) ? 0xFF : 0x00);
      wide.insert(wide.end(), rec + 32, rec + 194);
    }
    EXPECT_EQ(told(narrow), NARROW_RECORD_SIZE);
    EXPECT_EQ(told(wide), WIDE_RECORD_SIZE);
  }
  // The records themselves read as 194 bytes, not only the length.
  EXPECT_TRUE(read_record_size(board).by_records);
}

// A large file is judged in runs spread over it: damage over its first
// thousand records, where the head alone would say nothing, keeps its size,
// and the rule reads no more than two layouts' worth of judged records.
TEST(RecordSize, ALargeFileIsJudgedOverItsWholeLength) {
  for (const std::size_t size : {std::size_t{194}, std::size_t{202}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> file = laid_out(20000, size, 7);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < 1000 * size; ++i) file[i] = static_cast<std::uint8_t>(rng());
    std::uint64_t bytes_read = 0;
    const RecordSizeReading reading =
        read_record_size(file.size(), [&](std::uint64_t at, std::span<std::uint8_t> out) {
          ASSERT_LE(at + out.size(), file.size());
          bytes_read += out.size();
          std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        });
    EXPECT_EQ(reading.size, size);
    EXPECT_TRUE(reading.by_records);
    EXPECT_LE(bytes_read, JUDGED_RECORDS * (194 + 202));
  }
}

}  // namespace
}  // namespace quivant::testing
