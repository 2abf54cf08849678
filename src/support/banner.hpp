#pragma once
// The sign-on banner, COPYRIGHT.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

// The program's version, as --version prints it.
inline constexpr std::string_view VERSION = "1.07";
inline constexpr std::string_view BANNER_NAME = "QUIVANT FBB White Pages Sort/Analysis";
inline constexpr std::uint16_t BANNER_YEAR = 1993;

// The banner's title: its name and "v" VERSION.
std::string banner_title();

// Writes the banner naming `title` and `year` to `f`: the heading part (title
// and copyright line) always, the licence line too unless `hdronly`; an empty
// line ends it.
void COPYRIGHT(TextFile& f, std::uint16_t year, std::string_view title, bool hdronly);

}  // namespace quivant
