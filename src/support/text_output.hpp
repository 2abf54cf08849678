#pragma once
// Writing lines to text files. Every line ends with CR LF.

#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

inline constexpr std::string_view CRLF = "\r\n";

// Writes `text` to an output file; a failed write stops the run with error 101
// naming the file.
void put(TextFile& file, std::string_view text);
// put() followed by a line end.
void put_line(TextFile& file, std::string_view text);
void close_or_stop(TextFile& file);

// Standard output: what cannot be shown is not a reason to stop the run, so
// console writes are not checked.
void say(TextFile& console, std::string_view text);
void say_line(TextFile& console, std::string_view text);

}  // namespace quivant
