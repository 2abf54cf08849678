#include "transfer/normalisation.hpp"

#include <string_view>

#include "support/text_routines.hpp"

namespace quivant {
namespace {

// Every run of letters begins with a capital and goes on in small letters.
// The letter test looks at the previous character as already stored, so a
// separator just replaced counts as a non-letter.
template <std::size_t N, typename IsSeparator>
void capitalise(WpString<N>& field, IsSeparator is_separator, char replacement) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    char ch = UPCASE(field[i]);
    if (i > 0 && in_ALPHABET(ch) && in_ALPHABET(field[i - 1])) ch = LOCASE(ch);
    if (is_separator(ch)) ch = replacement;
    field[i] = ch;
  }
}

bool name_separator(char c) { return c == ' ' || c == ',' || c == '_'; }
bool qth_separator(char c) { return c == '-' || c == '_'; }

void normalise_zip(WpString<8>& zip) {
  for (std::size_t i = 0; i < zip.size(); ++i) {
    char ch = zip[i];
    if (ch == ' ' || ch == '_') ch = '-';
    zip[i] = UPCASE(ch);
  }
}

}  // namespace

void normalise(WP_REC& entry) {
  for (std::size_t i = 0; i < entry.CALLSIGN.size(); ++i) entry.CALLSIGN[i] = UPCASE(entry.CALLSIGN[i]);
  capitalise(entry.NAME, name_separator, '-');
  normalise_zip(entry.A_ZIP);
  normalise_zip(entry.T_ZIP);
  capitalise(entry.A_QTH, qth_separator, ' ');
  capitalise(entry.T_QTH, qth_separator, ' ');
}

}  // namespace quivant
