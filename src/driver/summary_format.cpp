/*
 * Builds summary lines as strings and leaves writing them to the caller. Text values pass through
 * the escaping, so a line end inside one cannot split its line; keys go in as given.
 */
#include "driver/summary_format.hpp"

#include <charconv>

namespace quivant {

void append_summary_text(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += '-';
    return;
  }
  if (text == "-") {
    out += "\\x2D";
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and its shift would index
    // outside kHex; unsigned, it gives 14 and 9, "\xE9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

std::string_view erasure_word(Erasure why) {
  switch (why) {
    case Erasure::no_callsign:
      return "no-callsign";
    case Erasure::bad_callsign:
      return "bad-callsign";
    case Erasure::no_home:
      return "no-home-bbs";
    case Erasure::home_is_itself:
      return "home-bbs-is-itself";
    case Erasure::home_has_no_record:
      return "home-bbs-has-no-record";
    case Erasure::home_not_valid:
      return "home-bbs-not-valid";
    case Erasure::none:
      break;
  }
  // Never for a record the run erased: each pass that erases one says why.
  return "unknown";
}

std::string summary_line(std::string_view key, std::int64_t number) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  std::string line(key);
  line += ' ';
  line.append(digits, end);
  line += '\n';
  return line;
}

std::string summary_text_line(std::string_view key, std::string_view text) {
  std::string line(key);
  line += ' ';
  append_summary_text(line, text);
  line += '\n';
  return line;
}

}  // namespace quivant
