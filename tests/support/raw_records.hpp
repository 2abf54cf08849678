#pragma once
// Records of 194 bytes laid out by hand, for tests that count records by
// their contents: the callsign at 0 (NUL-ended, at most 6 characters), the
// date A_DATE at 24 (32 bits, little-endian), the home BBS A_HOME at 32
// (NUL-ended). Each record of a fixture has a date of its own, which no pass
// changes: a record is known by it wherever it ends up.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quivant::testing {

inline constexpr std::size_t kRaw = 194;

inline void raw_record(std::vector<std::uint8_t>& out, std::string_view call, std::string_view home,
                       std::uint32_t date) {
  std::array<std::uint8_t, kRaw> r{};
  for (std::size_t i = 0; i < call.size() && i < 6; ++i) r[i] = static_cast<std::uint8_t>(call[i]);
  for (std::size_t i = 0; i < 4; ++i) r[24 + i] = static_cast<std::uint8_t>(date >> (8 * i));
  for (std::size_t i = 0; i < home.size() && i < 40; ++i) r[32 + i] = static_cast<std::uint8_t>(home[i]);
  out.reserve(out.size() + kRaw);
  out.insert(out.end(), r.begin(), r.end());
}

// `count` stations dated `first`, `first` + 1, ...: every third one erased
// (a callsign in small letters and no usable home), every fourth a home in
// small letters that the build pass corrects in place, every fifth a bare
// home BBS that the home BBS check repairs in place.
inline std::vector<std::uint8_t> raw_stations(int count, std::uint32_t first = 1000) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::string call = "Q";
    call += static_cast<char>('A' + i % 26);
    call += static_cast<char>('0' + (i / 26) % 10);
    call += static_cast<char>('A' + (i / 260) % 26);
    call += "X";
    std::string home = call + ".#32.ZZZ.EU";
    if (i % 3 == 1) {
      call = "bad" + std::to_string(i % 1000);
      home = "X.Y.Z";
    } else if (i % 4 == 2) {
      for (char& c : home) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (i % 5 == 3) {
      home = "QA0AX";
    }
    raw_record(out, call, home, first + static_cast<std::uint32_t>(i));
  }
  return out;
}

// How often each date occurs among the whole records of the files.
inline std::map<std::uint32_t, int> dates_in(std::initializer_list<const std::vector<std::uint8_t>*> files) {
  std::map<std::uint32_t, int> out;
  for (const auto* file : files) {
    for (std::size_t at = 0; at + kRaw <= file->size(); at += kRaw) {
      std::uint32_t date = 0;
      for (int i = 3; i >= 0; --i) date = date << 8 | (*file)[at + 24 + static_cast<std::size_t>(i)];
      ++out[date];
    }
  }
  return out;
}

}  // namespace quivant::testing
