#include "transfer/normalisation.hpp"

#include <string_view>

#include "support/text_routines.hpp"

namespace quivant {
namespace {

// Every run of letters begins with a capital and goes on in small letters.
// The letter test looks at the previous character as already stored, so a
// separator just replaced counts as a non-letter.
template <std::size_t N, typename IsSeparator>
bool capitalise(WpString<N>& field, IsSeparator is_separator, char replacement) {
  bool changed = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char ch = UPCASE(field[i]);
    if (i > 0 && in_ALPHABET(ch) && in_ALPHABET(field[i - 1])) ch = LOCASE(ch);
    if (is_separator(ch)) ch = replacement;
    changed |= ch != field[i];
    field[i] = ch;
  }
  return changed;
}

bool name_separator(char c) { return c == ' ' || c == ',' || c == '_'; }
bool qth_separator(char c) { return c == '-' || c == '_'; }

bool normalise_zip(WpString<8>& zip) {
  bool changed = false;
  for (std::size_t i = 0; i < zip.size(); ++i) {
    char ch = zip[i];
    if (ch == ' ' || ch == '_') ch = '-';
    ch = UPCASE(ch);
    changed |= ch != zip[i];
    zip[i] = ch;
  }
  return changed;
}

}  // namespace

bool normalise(WP_REC& entry) {
  bool changed = false;
  for (std::size_t i = 0; i < entry.CALLSIGN.size(); ++i) {
    const char ch = UPCASE(entry.CALLSIGN[i]);
    changed |= ch != entry.CALLSIGN[i];
    entry.CALLSIGN[i] = ch;
  }
  // Every field is treated, whatever the ones before it gave.
  changed |= capitalise(entry.NAME, name_separator, '-');
  changed |= normalise_zip(entry.A_ZIP);
  changed |= normalise_zip(entry.T_ZIP);
  changed |= capitalise(entry.A_QTH, qth_separator, ' ');
  changed |= capitalise(entry.T_QTH, qth_separator, ' ');
  return changed;
}

}  // namespace quivant
