#pragma once
// Text routines: UPCASE, LOCASE, LJ, HEX, NUMBER, TODAY and the letter set
// ALPHABET. Characters are 8-bit, code page 437.

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

namespace detail {

// The case tables are computed once, when the program starts: every character of
// every record goes through them.
struct CaseTables {
  std::array<char, 256> upper{};
  std::array<char, 256> lower{};
  std::bitset<256> alphabet;
};

constexpr unsigned char cp437_capitals[] = {0x80, 0x9A, 0x90, 0x8E, 0x92, 0x99, 0xA5};
constexpr unsigned char cp437_smalls[] = {0x87, 0x81, 0x82, 0x84, 0x91, 0x94, 0xA4};

inline const CaseTables case_tables = [] {
  CaseTables t;
  for (int c = 0; c < 256; ++c) {
    t.upper[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    t.lower[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) t.alphabet.set(static_cast<std::size_t>(c));
  }
  for (std::size_t i = 0; i < std::size(cp437_capitals); ++i) {
    t.lower[cp437_capitals[i]] = static_cast<char>(cp437_smalls[i]);
    t.alphabet.set(cp437_capitals[i]);
    t.alphabet.set(cp437_smalls[i]);
  }
  return t;
}();

}  // namespace detail

// "a".."z" become "A".."Z"; every other character is returned unchanged
// (accented letters included).
inline char UPCASE(char c) { return detail::case_tables.upper[static_cast<unsigned char>(c)]; }
// "A".."Z" become "a".."z", and the code-page-437 capitals of ALPHABET their
// small letters (80h->87h, 9Ah->81h, 90h->82h, 8Eh->84h, 92h->91h, 99h->94h,
// A5h->A4h); every other character is returned unchanged.
inline char LOCASE(char c) { return detail::case_tables.lower[static_cast<unsigned char>(c)]; }

// "A".."Z", "a".."z" and the 14 code-page-437 letters Ç ü é ä ç Ä É æ Æ ö Ö Ü ñ Ñ.
inline bool in_ALPHABET(char c) { return detail::case_tables.alphabet.test(static_cast<unsigned char>(c)); }

// `text` followed by blanks up to `width` (longer text is returned whole).
std::string LJ(std::string_view text, std::size_t width);
// `value` as exactly `digits` upper-case hexadecimal digits, leading zeros.
std::string HEX(std::int64_t value, int digits);
// `value` in decimal, no leading blanks.
std::string NUMBER(std::int64_t value);
// `value` right-aligned in `width` characters (wider if it has more digits).
std::string right_aligned(std::int64_t value, std::size_t width);
// The texts joined in one string.
std::string cat(std::initializer_list<std::string_view> parts);
// Today's date as the platform gives it (YYYY-MM-DD).
std::string TODAY(Platform& platform);

}  // namespace quivant
