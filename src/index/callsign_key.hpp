#pragma once
// The callsign key: a 32-bit number made from the first six characters of a
// callsign, base 40 over the key alphabet KEY_CHARS. Keys order as unsigned
// numbers; the leading digit of a key is its bucket number.

#include <cstdint>
#include <string_view>

namespace quivant {

// Keys are unsigned, so the built-in comparisons give the key order.
using Key = std::uint32_t;

inline constexpr std::string_view KEY_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.:";
// The mark of a record to be erased; orders after every key ENCODE makes.
inline constexpr Key REJECTED = 0xFFFFFFFFu;
inline constexpr unsigned REJECTED_BUCKET = 40;
inline constexpr unsigned BUCKETS = 41;

// Digit value of a character: its position in KEY_CHARS from 1, 0 if absent.
unsigned digit_value(char c);

// Key of positions 1..6 of `callsign`; a NUL or the end of the text ends the
// callsign and the rest counts as blanks (digit 0). Case is not changed.
Key ENCODE(std::string_view callsign);

// X <= Y: key X may stand before key Y. Keys compare unsigned: K ... Z
// would be negative as signed 32-bit numbers.
inline bool INORDER(Key x, Key y) { return x <= y; }

// The classes of a key's upper 16 bits that make one leading digit: the
// sort of the index relies on it as leading_digit() does.
inline constexpr unsigned KEY_CLASSES_PER_DIGIT = 1600;

// The upper 16 bits div KEY_CLASSES_PER_DIGIT: digit(1) for an encoded key,
// 40 for REJECTED.
unsigned leading_digit(Key key);

}  // namespace quivant
