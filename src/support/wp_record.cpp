/*
 * Translates between the stored bytes of a record and the fields of WP_REC, each at a fixed
 * offset. Decoding keeps the whole byte image in `stored`, and encoding lays the fields over a
 * copy of it, so what decoding drops, such as padding after a NUL, survives while its field keeps
 * its value. Two narrower routines work on the bytes directly for a few fields.
 */
#include "support/wp_record.hpp"

#include <cstring>

namespace quivant {
namespace {

struct Offsets {
  static constexpr std::size_t CALLSIGN = 0, NAME = 7, SPARE = 20, CHANGED = 21, SEEN = 22,
                               A_DATE = 24, T_DATE = 32, A_HOME = 40, T_HOME = 81,
                               A_ZIP = 122, T_ZIP = 131, A_QTH = 140, T_QTH = 171;
};
// The last field must end where the record does: 171 + 31 = 202.
static_assert(Offsets::T_QTH + 31 == WIDE_RECORD_SIZE);

// Searches only the first N bytes: without a NUL there, the value is N characters long and the
// field's last byte is ignored. Characters of s.ch beyond the new length keep their old content.
template <std::size_t N>
void get_string(const WpBytes& b, std::size_t at, WpString<N>& s) {
  const auto* begin = b.data() + at;
  const void* nul = std::memchr(begin, 0, N);
  s.len = static_cast<std::uint8_t>(nul ? static_cast<const std::uint8_t*>(nul) - begin : N);
  std::memcpy(s.ch.data(), begin, s.len);
}

// True when the stored field holds exactly the value `s`: its characters,
// then a NUL unless the value fills the field. A value never holds a NUL.
template <std::size_t N>
bool stored_as(const WpBytes& b, std::size_t at, const WpString<N>& s) {
  const auto* begin = b.data() + at;
  // The length test comes first, so a full field matches whatever its last byte holds, just as
  // get_string reads it.
  return std::memcmp(begin, s.ch.data(), s.len) == 0 && (s.len == N || begin[s.len] == 0) &&
         std::memchr(s.ch.data(), 0, s.len) == nullptr;
}

template <std::size_t N>
void put_string(WpBytes& b, std::size_t at, const WpString<N>& s) {
  if (stored_as(b, at, s)) return;  // unchanged: keep every stored byte, padding included
  std::memcpy(b.data() + at, s.ch.data(), s.len);
  // Clears at least one byte, since len is at most N: a 4-character callsign (N = 6) clears bytes
  // 4 to 6.
  std::memset(b.data() + at + s.len, 0, N + 1 - s.len);
}

template <typename T>
T get_int(const WpBytes& b, std::size_t at) {
  std::make_unsigned_t<T> v = 0;
  // The lowest byte comes first whatever the host's byte order: 0x34, 0x12 gives 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(b[at + i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
void put_int(WpBytes& b, std::size_t at, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A date: its 32 bits where they changed, widened to all 8 bytes as a
// 64-bit board stores the value; an unchanged date keeps all 8 bytes.
void put_date(WpBytes& b, std::size_t at, std::int32_t value) {
  // Widening extends the sign: a new value of -1 stores eight 0xFF bytes.
  if (get_int<std::int32_t>(b, at) != value) put_int<std::int64_t>(b, at, value);
}

}  // namespace

void decode_record(const WpBytes& b, WP_REC& r) {
  r.stored = b;
  get_string(b, Offsets::CALLSIGN, r.CALLSIGN);
  get_string(b, Offsets::NAME, r.NAME);
  r.SPARE = static_cast<char>(b[Offsets::SPARE]);
  r.CHANGED = static_cast<char>(b[Offsets::CHANGED]);
  r.SEEN = get_int<std::uint16_t>(b, Offsets::SEEN);
  r.A_DATE = get_int<std::int32_t>(b, Offsets::A_DATE);
  r.T_DATE = get_int<std::int32_t>(b, Offsets::T_DATE);
  get_string(b, Offsets::A_HOME, r.A_HOME);
  get_string(b, Offsets::T_HOME, r.T_HOME);
  get_string(b, Offsets::A_ZIP, r.A_ZIP);
  get_string(b, Offsets::T_ZIP, r.T_ZIP);
  get_string(b, Offsets::A_QTH, r.A_QTH);
  get_string(b, Offsets::T_QTH, r.T_QTH);
}

WpBytes encode_record(const WP_REC& r) {
  WpBytes b = r.stored;
  put_string(b, Offsets::CALLSIGN, r.CALLSIGN);
  put_string(b, Offsets::NAME, r.NAME);
  // Single characters and SEEN are written without a comparison, as decoding them loses no bits.
  b[Offsets::SPARE] = static_cast<std::uint8_t>(r.SPARE);
  b[Offsets::CHANGED] = static_cast<std::uint8_t>(r.CHANGED);
  put_int(b, Offsets::SEEN, r.SEEN);
  put_date(b, Offsets::A_DATE, r.A_DATE);
  put_date(b, Offsets::T_DATE, r.T_DATE);
  put_string(b, Offsets::A_HOME, r.A_HOME);
  put_string(b, Offsets::T_HOME, r.T_HOME);
  put_string(b, Offsets::A_ZIP, r.A_ZIP);
  put_string(b, Offsets::T_ZIP, r.T_ZIP);
  put_string(b, Offsets::A_QTH, r.A_QTH);
  put_string(b, Offsets::T_QTH, r.T_QTH);
  return b;
}

IndexFields decode_index_fields(const WpBytes& b) {
  IndexFields f;
  get_string(b, Offsets::CALLSIGN, f.CALLSIGN);
  get_string(b, Offsets::A_HOME, f.A_HOME);
  get_string(b, Offsets::T_HOME, f.T_HOME);
  return f;
}

// Works in place, so dates and other fields need no decoding.
void encode_home_fields(WpBytes& b, const WpString<40>& A_HOME, const WpString<40>& T_HOME, char CHANGED) {
  b[Offsets::CHANGED] = static_cast<std::uint8_t>(CHANGED);
  put_string(b, Offsets::A_HOME, A_HOME);
  put_string(b, Offsets::T_HOME, T_HOME);
}

}  // namespace quivant
