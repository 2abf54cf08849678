#pragma once
// An order-independent checksum of a file's records: the sum of a hash of
// each (record number, stored bytes). The passes keep it up to date as they
// rewrite records in place, so that at the end it says what the database
// must hold if nothing else changed it; one fresh read then proves it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/record_layout.hpp"

namespace quivant {

class RecordChecksum {
 public:
  void add(std::int64_t record, const WpBytes& bytes) { sum_ += hash(record, bytes); }
  // Record `record` was `before` and now holds `after`.
  void replace(std::int64_t record, const WpBytes& before, const WpBytes& after) {
    sum_ += hash(record, after) - hash(record, before);
  }
  // Adds the records counted by `other` (a part of the same file).
  void merge(const RecordChecksum& other) { sum_ += other.sum_; }
  friend bool operator==(const RecordChecksum&, const RecordChecksum&) = default;

  // The sum as a number, to be written down (the journal), and back.
  std::uint64_t value() const { return sum_; }
  static RecordChecksum of_value(std::uint64_t value) {
    RecordChecksum sum;
    sum.sum_ = value;
    return sum;
  }
  // Adds the stored records `stored` (a whole number of records of
  // `record_size` bytes), the first of them record `first`: what add()
  // gives them as the passes read them.
  void add_stored(std::int64_t first, std::span<const std::uint8_t> stored, std::size_t record_size);

  // The hash of one record at its place: any change of one byte, or of the
  // place, changes it.
  static std::uint64_t hash(std::int64_t record, const WpBytes& bytes);

 private:
  std::uint64_t sum_ = 0;
};

}  // namespace quivant
