#pragma once
// The White Pages record WP_REC and its stored form, held in the wide
// layout whatever the file's (record_layout.hpp).
//
// Stored layout (packed, little-endian), string fields of width w hold at most
// w - 1 characters, ended by the first NUL:
//   CALLSIGN 7 @0, NAME 13 @7, SPARE 1 @20, CHANGED 1 @21, SEEN u16 @22,
//   A_DATE i64 @24, T_DATE i64 @32, A_HOME 41 @40, T_HOME 41 @81,
//   A_ZIP 9 @122, T_ZIP 9 @131, A_QTH 31 @140, T_QTH 31 @171.
// A_DATE and T_DATE are taken as their lower 32 bits (all that a 194-byte
// file holds); a date that keeps its value keeps all 8 stored bytes, so the
// upper halves of a 202-byte file's dates stay as read.
// A record keeps the bytes it was read from; encoding rewrites only the string
// fields whose value changed (characters, then NULs to the end of the field),
// so a record read and written back unchanged is stored byte for byte as it was.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "support/record_layout.hpp"

namespace quivant {

// A length-prefixed string of at most N characters (8-bit, code page 437).
template <std::size_t N>
struct WpString {
  static constexpr std::size_t max_length = N;
  std::uint8_t len = 0;
  std::array<char, N> ch{};

  std::string_view view() const { return {ch.data(), len}; }
  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  // Keeps at most N characters.
  void assign(std::string_view text) {
    len = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), len, ch.data());
  }
  template <std::size_t M>
  void assign(const WpString<M>& other) { assign(other.view()); }
  char& operator[](std::size_t i) { return ch[i]; }
  char operator[](std::size_t i) const { return ch[i]; }
  friend bool operator==(const WpString& a, const WpString& b) { return a.view() == b.view(); }
};

struct WP_REC {
  WpString<6> CALLSIGN;
  WpString<12> NAME;
  char SPARE = 0;
  char CHANGED = 0;
  std::uint16_t SEEN = 0;
  std::int32_t A_DATE = 0;
  std::int32_t T_DATE = 0;
  WpString<40> A_HOME;
  WpString<40> T_HOME;
  WpString<8> A_ZIP;
  WpString<8> T_ZIP;
  WpString<30> A_QTH;
  WpString<30> T_QTH;

  // The bytes this record was decoded from (all zero for a new record).
  WpBytes stored{};
};

// Decodes a stored record; `rec.stored` becomes a copy of `bytes`.
void decode_record(const WpBytes& bytes, WP_REC& rec);
inline WP_REC decode_record(const WpBytes& bytes) {
  WP_REC rec;
  decode_record(bytes, rec);
  return rec;
}
// Encodes `rec` on top of `rec.stored`, rewriting only changed string fields.
WpBytes encode_record(const WP_REC& rec);

// The three fields the index is built from, as decode_record gives them,
// for the pass that reads every record and needs no other.
struct IndexFields {
  WpString<6> CALLSIGN;
  WpString<40> A_HOME;
  WpString<40> T_HOME;
};
IndexFields decode_index_fields(const WpBytes& bytes);
// Stores new home fields and CHANGED in `bytes`, as encode_record stores a
// record decoded from `bytes` with only those changed.
void encode_home_fields(WpBytes& bytes, const WpString<40>& A_HOME, const WpString<40>& T_HOME, char CHANGED);

}  // namespace quivant
