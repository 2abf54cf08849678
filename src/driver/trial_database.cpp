#include "driver/trial_database.hpp"

#include <atomic>
#include <numeric>

#include "index/build_pass.hpp"
#include "support/record_layout.hpp"
#include "support/wp_record.hpp"

namespace quivant {
namespace {

// Record `n` as the build pass leaves it, widened; false as read_at is.
bool cleaned_record(RecordFile& database, std::int64_t n, WpBytes& out, std::string& reason) {
  std::vector<std::uint8_t> stored(database.record_size());
  if (!database.read_at(n, stored, reason)) return false;
  widen_records(stored, database.record_size(), std::span<WpBytes>(&out, 1));
  (void)clean_as_indexed(out);
  return true;
}

}  // namespace

TrialDatabase::TrialDatabase(RecordFile& database, std::int64_t records)
    : RecordFile(database.record_size()), database_(database), records_(records) {}

void TrialDatabase::show_corrections(bool repairs_possible) {
  corrected_ = true;
  if (!repairs_possible) return;
  source_.resize(static_cast<std::size_t>(records_));
  std::iota(source_.begin(), source_.end(), std::uint32_t{0});
}

// A reader may read a record beside the one whose repair is being told (a
// neighbour within its read): the loads and stores are atomic, and the
// entry's VALID orders those that matter.
std::uint32_t TrialDatabase::source_of(std::uint32_t n) const {
  if (n >= source_.size()) return n;
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(source_[n])).load(std::memory_order_relaxed);
}

void TrialDatabase::repaired(std::uint32_t record, std::uint32_t home_record) {
  if (record >= source_.size()) return;
  // A home BBS repaired before has the fields of its own source.
  std::atomic_ref<std::uint32_t>(source_[record]).store(source_of(home_record), std::memory_order_relaxed);
}

// Record `n`, read as the file holds it into `stored`, turned into what the
// real run would have left there.
bool TrialDatabase::as_left(std::int64_t n, std::span<std::uint8_t> stored, std::string& reason) {
  WpBytes record;
  widen_records(stored, record_size(), std::span<WpBytes>(&record, 1));
  bool changed = clean_as_indexed(record);
  const std::uint32_t source = source_of(static_cast<std::uint32_t>(n));
  if (source != n) {
    WpBytes home;
    if (!cleaned_record(database_, source, home, reason)) return false;
    WP_REC ENTRY = decode_record(record);
    const WP_REC HOMEENTRY = decode_record(home);
    ENTRY.A_HOME.assign(HOMEENTRY.A_HOME);
    ENTRY.T_HOME.assign(HOMEENTRY.T_HOME);
    ENTRY.CHANGED = 'I';
    record = encode_record(ENTRY);
    changed = true;
  }
  if (changed) narrow_records(std::span<const WpBytes>(&record, 1), record_size(), stored);
  return true;
}

bool TrialDatabase::read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) {
  if (!database_.read_at(first, out, reason)) return false;
  if (!corrected_) return true;
  const std::size_t size = record_size();
  for (std::size_t i = 0; i * size < out.size(); ++i)
    if (!as_left(first + static_cast<std::int64_t>(i), out.subspan(i * size, size), reason)) return false;
  return true;
}

bool TrialDatabase::read(std::span<std::uint8_t> out) {
  std::string reason;
  if (!read_at(position_, out, reason)) return false;
  ++position_;
  return true;
}

bool TrialDatabase::write(std::span<const std::uint8_t> in) {
  (void)in;
  ++position_;
  return true;
}

bool TrialDatabase::write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) {
  (void)first;
  (void)in;
  (void)reason;
  return true;
}

bool TrialDatabase::holds(std::int64_t first, std::span<const std::uint8_t> expected, bool& same,
                          std::string& reason) {
  (void)first;
  (void)expected;
  (void)reason;
  same = true;
  return true;
}

bool TrialDatabase::truncate(std::int64_t records) {
  (void)records;
  return false;
}

}  // namespace quivant
