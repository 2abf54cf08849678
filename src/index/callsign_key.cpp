#include "index/callsign_key.hpp"

namespace quivant {

unsigned digit_value(char c) {
  const auto at = KEY_CHARS.find(c);
  return at == std::string_view::npos ? 0 : static_cast<unsigned>(at + 1);
}

Key ENCODE(std::string_view callsign) {
  unsigned digits[6] = {};
  for (std::size_t i = 0; i < 6 && i < callsign.size(); ++i) {
    if (callsign[i] == '\0') break;
    digits[i] = digit_value(callsign[i]);
  }
  const std::uint32_t high = (digits[0] * 40 + digits[1]) * 40 + digits[2];
  const std::uint32_t low = (digits[3] * 40 + digits[4]) * 40 + digits[5];
  return static_cast<Key>((high << 16) | low);
}

// Keys compare unsigned: K...Z are negative as int32.
bool INORDER(Key x, Key y) { return static_cast<std::uint32_t>(x) <= static_cast<std::uint32_t>(y); }

unsigned leading_digit(Key key) { return (static_cast<std::uint32_t>(key) >> 16) / 1600; }

}  // namespace quivant
