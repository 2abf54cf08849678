#pragma once
// Builds White Pages records and databases in code:
//   Rec().call("QB7XYZ").a_home("QB7XYZ.#32.ZZZ").bytes()

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_layout.hpp"
#include "support/wp_record.hpp"

namespace quivant::testing {

// Where each field of a record lies in a 194-byte and in a 202-byte record,
// written down here rather than taken from the program, so that a layout
// fault of the program cannot cancel out against the same fault in the
// tests' own files. Strings are NUL-padded to their width (the last byte of
// a full field stays NUL); SEEN is little-endian; a date is 4 bytes in a
// 194-byte record and 8 in a 202-byte one, its upper half its sign.
struct FieldPlace {
  std::size_t narrow_at, wide_at, width;
};
namespace field {
inline constexpr FieldPlace CALLSIGN{0, 0, 7}, NAME{7, 7, 13}, SPARE{20, 20, 1}, CHANGED{21, 21, 1}, SEEN{22, 22, 2},
    A_DATE{24, 24, 4}, T_DATE{28, 32, 4}, A_HOME{32, 40, 41}, T_HOME{73, 81, 41}, A_ZIP{114, 122, 9},
    T_ZIP{123, 131, 9}, A_QTH{132, 140, 31}, T_QTH{163, 171, 31};
inline constexpr FieldPlace ALL[] = {CALLSIGN, NAME,   SPARE,  CHANGED, SEEN,  A_DATE, T_DATE,
                                     A_HOME,   T_HOME, A_ZIP,  T_ZIP,   A_QTH, T_QTH};
inline constexpr FieldPlace DATES[] = {A_DATE, T_DATE};
}  // namespace field

inline std::size_t place_of(const FieldPlace& f, std::size_t record_size) {
  return record_size == WIDE_RECORD_SIZE ? f.wide_at : f.narrow_at;
}

class Rec {
 public:
  Rec& call(std::string_view v) { r_.CALLSIGN.assign(v); return text(field::CALLSIGN, v); }
  Rec& name(std::string_view v) { r_.NAME.assign(v); return text(field::NAME, v); }
  Rec& spare(char v) { r_.SPARE = v; return text(field::SPARE, std::string_view(&v, 1)); }
  Rec& changed(char v) { r_.CHANGED = v; return text(field::CHANGED, std::string_view(&v, 1)); }
  Rec& seen(std::uint16_t v) { r_.SEEN = v; return number(field::SEEN, v, 2); }
  Rec& a_date(std::int32_t v) { r_.A_DATE = v; return number(field::A_DATE, static_cast<std::uint32_t>(v), 4); }
  Rec& t_date(std::int32_t v) { r_.T_DATE = v; return number(field::T_DATE, static_cast<std::uint32_t>(v), 4); }
  Rec& a_home(std::string_view v) { r_.A_HOME.assign(v); return text(field::A_HOME, v); }
  Rec& t_home(std::string_view v) { r_.T_HOME.assign(v); return text(field::T_HOME, v); }
  Rec& a_zip(std::string_view v) { r_.A_ZIP.assign(v); return text(field::A_ZIP, v); }
  Rec& t_zip(std::string_view v) { r_.T_ZIP.assign(v); return text(field::T_ZIP, v); }
  Rec& a_qth(std::string_view v) { r_.A_QTH.assign(v); return text(field::A_QTH, v); }
  Rec& t_qth(std::string_view v) { r_.T_QTH.assign(v); return text(field::T_QTH, v); }
  // A station with a well-formed home address of its own.
  static Rec station(std::string_view callsign) {
    return Rec().call(callsign).a_home(std::string(callsign) + ".#32.ZZZ.EU");
  }

  // The record as the program's functions take it.
  const WP_REC& rec() const { return r_; }
  // The record in the 202-byte layout, as the program holds records.
  WpBytes bytes() const {
    WpBytes b{};
    stored_into(b.data(), WIDE_RECORD_SIZE);
    return b;
  }
  // The record as a file of `record_size`-byte records stores it, laid out
  // from the places above.
  void stored_into(std::uint8_t* out, std::size_t record_size) const {
    std::fill(out, out + record_size, std::uint8_t{0});
    for (const FieldPlace& f : field::ALL)
      std::copy_n(wide_.data() + f.wide_at, f.width, out + place_of(f, record_size));
    if (record_size == WIDE_RECORD_SIZE)
      for (const FieldPlace& f : field::DATES)
        std::fill_n(out + f.wide_at + 4, 4, std::uint8_t{(wide_[f.wide_at + 3] & 0x80) != 0 ? std::uint8_t{0xFF} : std::uint8_t{0}});
  }

 private:
  // A string field: its first width - 1 characters, NUL-padded.
  Rec& text(const FieldPlace& f, std::string_view v) {
    std::fill_n(wide_.data() + f.wide_at, f.width, std::uint8_t{0});
    const std::size_t n = f.width == 1 ? 1 : std::min(v.size(), f.width - 1);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(v.data()), n, wide_.data() + f.wide_at);
    return *this;
  }
  Rec& number(const FieldPlace& f, std::uint32_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) wide_[f.wide_at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }

  WP_REC r_;
  WpBytes wide_{};  // the fields at their 202-byte places, the dates' upper halves left out
};

// The stored form of a database holding `records` in this order, in records
// of `record_size` bytes.
inline std::vector<std::uint8_t> database(const std::vector<Rec>& records,
                                          std::size_t record_size = NARROW_RECORD_SIZE) {
  std::vector<std::uint8_t> out(records.size() * record_size);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].stored_into(out.data() + i * record_size, record_size);
  return out;
}

// Record n of a stored database of `record_size`-byte records, read from
// the places above.
inline WP_REC record_at(const std::vector<std::uint8_t>& db, std::size_t n,
                        std::size_t record_size = NARROW_RECORD_SIZE) {
  const std::uint8_t* at = db.data() + n * record_size;
  const auto text = [&](const FieldPlace& f) {
    const char* p = reinterpret_cast<const char*>(at + place_of(f, record_size));
    return std::string_view(p, std::find(p, p + f.width - 1, '\0') - p);
  };
  const auto number = [&](const FieldPlace& f, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t{at[place_of(f, record_size) + i]} << (8 * i);
    return v;
  };
  WP_REC r;
  r.CALLSIGN.assign(text(field::CALLSIGN));
  r.NAME.assign(text(field::NAME));
  r.SPARE = static_cast<char>(at[field::SPARE.narrow_at]);
  r.CHANGED = static_cast<char>(at[field::CHANGED.narrow_at]);
  r.SEEN = static_cast<std::uint16_t>(number(field::SEEN, 2));
  r.A_DATE = static_cast<std::int32_t>(number(field::A_DATE, 4));
  r.T_DATE = static_cast<std::int32_t>(number(field::T_DATE, 4));
  r.A_HOME.assign(text(field::A_HOME));
  r.T_HOME.assign(text(field::T_HOME));
  r.A_ZIP.assign(text(field::A_ZIP));
  r.T_ZIP.assign(text(field::T_ZIP));
  r.A_QTH.assign(text(field::A_QTH));
  r.T_QTH.assign(text(field::T_QTH));
  return r;
}

inline std::size_t record_count(const std::vector<std::uint8_t>& db, std::size_t record_size = NARROW_RECORD_SIZE) {
  return db.size() / record_size;
}

// A stored database of 194-byte records in the 202-byte layout, and back:
// the same records as a 64-bit board stores them, moved field by field from
// the places above (a date's upper half its sign when widened, dropped when
// narrowed). A partial tail is carried over as it stands.
inline std::vector<std::uint8_t> resized(const std::vector<std::uint8_t>& db, std::size_t from, std::size_t to) {
  const std::size_t n = db.size() / from;
  std::vector<std::uint8_t> out(n * to);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* in = db.data() + i * from;
    std::uint8_t* o = out.data() + i * to;
    for (const FieldPlace& f : field::ALL) std::copy_n(in + place_of(f, from), f.width, o + place_of(f, to));
    if (to == WIDE_RECORD_SIZE)
      for (const FieldPlace& f : field::DATES)
        std::fill_n(o + f.wide_at + 4, 4, (o[f.wide_at + 3] & 0x80) != 0 ? std::uint8_t{0xFF} : std::uint8_t{0});
  }
  out.insert(out.end(), db.begin() + static_cast<std::ptrdiff_t>(n * from), db.end());
  return out;
}
inline std::vector<std::uint8_t> widened(const std::vector<std::uint8_t>& db) {
  return resized(db, NARROW_RECORD_SIZE, WIDE_RECORD_SIZE);
}
inline std::vector<std::uint8_t> narrowed(const std::vector<std::uint8_t>& db) {
  return resized(db, WIDE_RECORD_SIZE, NARROW_RECORD_SIZE);
}

}  // namespace quivant::testing
