/*
 * Builds the title from the header's constants and writes the sign-on lines to the caller's text
 * file.
 */
#include "support/banner.hpp"

#include <string>

#include "support/text_routines.hpp"
#include "support/text_output.hpp"

namespace quivant {

std::string banner_title() { return cat({BANNER_NAME, " v", VERSION}); }

void COPYRIGHT(TextFile& f, std::uint16_t year, std::string_view title, bool hdronly) {
  say_line(f, title);
  // NUMBER's temporary string is passed to cat as a view; it lives until this full statement ends.
  say_line(f, cat({"Copyright (c) ", NUMBER(year), " the QUIVANT authors"}));
  if (!hdronly) say_line(f, "Free software under the MIT licence: see the LICENSE or copyright file that came with it.");
  say_line(f, "");
}

}  // namespace quivant
