#pragma once
// The lines of the run's summary (--summary=FILE), a file for scripts: one
// `key value` line each, ended by LF.
//
// A key is lower-case letters and "-". A value is a decimal number, a word
// of the program's own (a reason), or a text: a text is written byte for
// byte where the byte is printable ASCII ("!" to "~") other than "\", and
// as "\x" with two upper-case hexadecimal digits otherwise (a blank is
// "\x20", "\" is "\x5C", a line end "\x0A"), so that a text never holds a
// blank or a control byte; an empty text is "-", and a text that is "-" is
// "\x2D". Values are separated by one blank.

#include <cstdint>
#include <string>
#include <string_view>

#include "index/wp_index.hpp"

namespace quivant {

// Appends `text` to `out` in the summary's form of a text.
void append_summary_text(std::string& out, std::string_view text);

// The summary's word for why a record was erased.
std::string_view erasure_word(Erasure why);

// A line: `key`, a blank, the value, LF.
std::string summary_line(std::string_view key, std::int64_t number);
std::string summary_text_line(std::string_view key, std::string_view text);

}  // namespace quivant
