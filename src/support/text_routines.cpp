/*
 * Builds padded, hexadecimal, decimal and joined strings, and passes on the platform's date.
 */
#include "support/text_routines.hpp"

#include <array>
#include <charconv>

namespace quivant {

std::string LJ(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string HEX(std::int64_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  auto v = static_cast<std::uint64_t>(value);
  // Fills from the right, four bits at a time: 300 in 4 digits gives 012C, but in 2 digits 2C, the
  // higher digits being dropped. A negative value shows its two's complement, so -1 in 4 digits
  // gives FFFF.
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = hex[v & 0xF];
  return out;
}

std::string NUMBER(std::int64_t value) {
  // The lowest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // here.
  std::array<char, 24> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), res.ptr);
}

std::string right_aligned(std::int64_t value, std::size_t width) {
  std::string digits = NUMBER(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto p : parts) out += p;
  return out;
}

std::string TODAY(Platform& platform) { return platform.today(); }

}  // namespace quivant
