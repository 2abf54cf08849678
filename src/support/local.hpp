#pragma once
// Text routines: UPCASE, LOCASE, LJ, HEX, NUMBER, TODAY and the letter set
// ALPHABET. Characters are 8-bit, code page 437.

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

// "a".."z" become "A".."Z"; every other character is returned unchanged
// (accented letters included).
char UPCASE(char c);
// "A".."Z" become "a".."z", and the code-page-437 capitals of ALPHABET their
// small letters (80h->87h, 9Ah->81h, 90h->82h, 8Eh->84h, 92h->91h, 99h->94h,
// A5h->A4h); every other character is returned unchanged.
char LOCASE(char c);

// "A".."Z", "a".."z" and the 14 code-page-437 letters Ç ü é ä ç Ä É æ Æ ö Ö Ü ñ Ñ.
bool in_ALPHABET(char c);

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
