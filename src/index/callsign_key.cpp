/*
 * Packs six characters into two base-40 halves, so unsigned key order follows KEY_CHARS, with
 * unlisted characters sorting first as 0.
 */
#include "index/callsign_key.hpp"

#include <array>

namespace quivant {

namespace {

const std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < KEY_CHARS.size(); ++i)
    t[static_cast<unsigned char>(KEY_CHARS[i])] = static_cast<std::uint8_t>(i + 1);
  return t;
}();

}  // namespace

unsigned digit_value(char c) { return digit_values[static_cast<unsigned char>(c)]; }

Key ENCODE(std::string_view callsign) {
  unsigned digits[6] = {};
  for (std::size_t i = 0; i < 6 && i < callsign.size(); ++i) {
    if (callsign[i] == '\0') break;
    digits[i] = digit_value(callsign[i]);
  }
  // Three digits reach at most 39 * 1600 + 39 * 40 + 39 = 63999, so each half fits 16 bits.
  const std::uint32_t high = (digits[0] * 40 + digits[1]) * 40 + digits[2];
  const std::uint32_t low = (digits[3] * 40 + digits[4]) * 40 + digits[5];
  return (high << 16) | low;
}


// REJECTED gives 65535 / 1600 = 40; encoded keys stop at 63999 / 1600 = 39.
unsigned leading_digit(Key key) { return (key >> 16) / KEY_CLASSES_PER_DIGIT; }

}  // namespace quivant
