#pragma once
// Builds White Pages records and databases in code:
//   Rec().call("QB7XYZ").a_home("QB7XYZ.#32.ZZZ").bytes()

#include <cstdint>
#include <span>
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

// The stored form of a database holding `records` in this order, in records
// of `record_size` bytes.
inline std::vector<std::uint8_t> database(const std::vector<Rec>& records,
                                          std::size_t record_size = NARROW_RECORD_SIZE) {
  std::vector<std::uint8_t> out(records.size() * record_size);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WpBytes b = records[i].bytes();
    narrow_records(std::span<const WpBytes>(&b, 1), record_size,
                   std::span<std::uint8_t>(out).subspan(i * record_size, record_size));
  }
  return out;
}

// Record n of a stored database of `record_size`-byte records.
inline WP_REC record_at(const std::vector<std::uint8_t>& db, std::size_t n,
                        std::size_t record_size = NARROW_RECORD_SIZE) {
  WpBytes b;
  widen_records(std::span<const std::uint8_t>(db).subspan(n * record_size, record_size), record_size,
                std::span<WpBytes>(&b, 1));
  return decode_record(b);
}

inline std::size_t record_count(const std::vector<std::uint8_t>& db, std::size_t record_size = NARROW_RECORD_SIZE) {
  return db.size() / record_size;
}

// A stored database of 194-byte records in the 202-byte layout, and back:
// the same records as a 64-bit board stores them. A partial tail is
// carried over as it stands.
inline std::vector<std::uint8_t> resized(const std::vector<std::uint8_t>& db, std::size_t from, std::size_t to) {
  const std::size_t n = db.size() / from;
  std::vector<WpBytes> records(n);
  widen_records(std::span<const std::uint8_t>(db).first(n * from), from, records);
  std::vector<std::uint8_t> out(n * to);
  narrow_records(records, to, out);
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
