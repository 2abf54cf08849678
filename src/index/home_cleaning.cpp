#include "index/home_cleaning.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/text_routines.hpp"

namespace quivant {
namespace {

bool is_separator(char c) { return c == ',' || c == '.' || c == ':'; }

const std::array<bool, 256> address_chars = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("#-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
    t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool is_address_char(char c) { return address_chars[static_cast<unsigned char>(c)]; }

}  // namespace

HomeVerdict clean_home(WpString<40>& field) {
  std::string_view f = field.view();
  if (const auto at = f.find('@'); at != std::string_view::npos) f.remove_prefix(at + 1);
  while (!f.empty() && is_separator(f.back())) f.remove_suffix(1);
  while (!f.empty() && is_separator(f.front())) f.remove_prefix(1);

  // At most 40 characters: cleaned on the stack, no allocation per field.
  std::array<char, 40> buf;
  const std::size_t size = f.size();
  std::copy(f.begin(), f.end(), buf.begin());
  char* const s = buf.data();
  unsigned dots = 0;  // counted while converting
  bool ok = size > 5;
  for (std::size_t i = 0; i < size; ++i) {
    char c = s[i];
    if (c == ',') c = '.';
    if (c == '_') c = '-';
    c = UPCASE(c);
    s[i] = c;
    if (!is_address_char(c)) ok = false;
    if (c == '.') {
      ++dots;
      // The next character is seen before its own conversion: a stored ","
      // after a dot does not fail the test. The trimming leaves no "." last.
      if (i + 1 < size && s[i + 1] == '.') ok = false;
    }
  }
  if (dots < 2) ok = false;
  field.assign(std::string_view(s, size));
  return HomeVerdict{ok};
}

}  // namespace quivant
