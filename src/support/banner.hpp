#pragma once
// The sign-on banner, COPYRIGHT.

#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

inline constexpr std::string_view VERSION = "v1.07";
inline constexpr std::string_view BANNER_TITLE = "QUIVANT FBB White Pages Sort/Analysis v1.07";
inline constexpr std::uint16_t BANNER_YEAR = 1993;

// Writes the banner naming `title` and `year` to `f`: the heading part (title
// and copyright line) always, the licence line too unless `hdronly`; an empty
// line ends it.
void COPYRIGHT(TextFile& f, std::uint16_t year, std::string_view title, bool hdronly);

}  // namespace quivant
