#pragma once
// Builds White Pages records and databases in code:
//   Rec().call("QB7XYZ").a_home("QB7XYZ.#32.ZZZ").bytes()

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/wp_record.hpp"

namespace quivant::testing {

class Rec {
 public:
  Rec& call(std::string_view v) { r_.CALLSIGN.assign(v); return *this; }
  Rec& name(std::string_view v) { r_.NAME.assign(v); return *this; }
  Rec& spare(char v) { r_.SPARE = v; return *this; }
  Rec& changed(char v) { r_.CHANGED = v; return *this; }
  Rec& seen(std::uint16_t v) { r_.SEEN = v; return *this; }
  Rec& a_date(std::int32_t v) { r_.A_DATE = v; return *this; }
  Rec& t_date(std::int32_t v) { r_.T_DATE = v; return *this; }
  Rec& a_home(std::string_view v) { r_.A_HOME.assign(v); return *this; }
  Rec& t_home(std::string_view v) { r_.T_HOME.assign(v); return *this; }
  Rec& a_zip(std::string_view v) { r_.A_ZIP.assign(v); return *this; }
  Rec& t_zip(std::string_view v) { r_.T_ZIP.assign(v); return *this; }
  Rec& a_qth(std::string_view v) { r_.A_QTH.assign(v); return *this; }
  Rec& t_qth(std::string_view v) { r_.T_QTH.assign(v); return *this; }
  // A station with a well-formed home address of its own.
  static Rec station(std::string_view callsign) {
    return Rec().call(callsign).a_home(std::string(callsign) + ".#32.ZZZ.EU");
  }

  const WP_REC& rec() const { return r_; }
  WpBytes bytes() const { return encode_record(r_); }

 private:
  WP_REC r_;
};

// The stored form of a database holding `records` in this order.
inline std::vector<std::uint8_t> database(const std::vector<Rec>& records) {
  std::vector<std::uint8_t> out;
  for (const Rec& r : records) {
    const WpBytes b = r.bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Record n of a stored database.
inline WP_REC record_at(const std::vector<std::uint8_t>& db, std::size_t n) {
  WpBytes b;
  std::copy_n(db.begin() + static_cast<std::ptrdiff_t>(n * WP_RECORD_SIZE), WP_RECORD_SIZE, b.begin());
  return decode_record(b);
}

inline std::size_t record_count(const std::vector<std::uint8_t>& db) { return db.size() / WP_RECORD_SIZE; }

}  // namespace quivant::testing
