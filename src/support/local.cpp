/*
 * Converts characters and numbers to text byte by byte, without consulting the locale. Two
 * code-page-437 tables feed both the letter set, built once at start-up, and LOCASE, so a change
 * to them alters both. Padding and joining return new strings and leave their input alone.
 */
#include "support/local.hpp"

#include <array>
#include <charconv>

namespace quivant {
namespace {

// Paired by index with cp437_smalls: entry i here lowers to entry i there, so both need the same
// length and order.
constexpr unsigned char cp437_capitals[] = {0x80, 0x9A, 0x90, 0x8E, 0x92, 0x99, 0xA5};
constexpr unsigned char cp437_smalls[] = {0x87, 0x81, 0x82, 0x84, 0x91, 0x94, 0xA4};

std::bitset<256> make_alphabet() {
  std::bitset<256> set;
  for (int c = 'A'; c <= 'Z'; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) set.set(static_cast<std::size_t>(c));
  for (unsigned char c : cp437_capitals) set.set(c);
  for (unsigned char c : cp437_smalls) set.set(c);
  return set;
}

const std::bitset<256> ALPHABET = make_alphabet();

}  // namespace

char UPCASE(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char LOCASE(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  // Where char is signed, bytes from 80h up are negative and would never equal the unsigned table
  // entries.
  const auto u = static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < std::size(cp437_capitals); ++i)
    if (u == cp437_capitals[i]) return static_cast<char>(cp437_smalls[i]);
  return c;
}

bool in_ALPHABET(char c) { return ALPHABET.test(static_cast<unsigned char>(c)); }

std::string LJ(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string HEX(std::int64_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  auto v = static_cast<std::uint64_t>(value);
  // Fills from the right, four bits a step: 300 gives 012C in 4 digits, but 2C in 2, the higher
  // digits being dropped.
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = hex[v & 0xF];
  return out;
}

std::string NUMBER(std::int64_t value) {
  // Room for the longest value, the 20 characters of -9223372036854775808, so to_chars cannot fail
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
