#pragma once
// The database as a trial run (--dry-run) lets its passes see it: the file
// itself is never written, yet every record reads back as the real run
// would have left it in the file, its cleaning and its repair included, so
// that the trial's listing, prefix summary, HROUTE file and summary are the
// real run's.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/home_bbs_check.hpp"
#include "platform/platform.hpp"

namespace quivant {

// Wraps the locked database `database` of `records` whole records, which
// must outlive it. Writes are taken and dropped; the file is read, never
// written, synced or cut.
//
// Until show_corrections() records read as the file holds them (the build
// pass reads them so). From then on each record is cleaned again as it is
// read (the cleaning depends on the record alone), and a repaired record
// gets the cleaned home fields of the record it took them from: a repair
// is kept as that record's number, chains resolved (the record a repaired
// home BBS took its own fields from), 4 bytes a record in all.
//
// Threads: read_at from any thread, as the passes read the database; a
// repair is told on the walk's consuming thread before its entry turns
// VALID, and a reader that needs a repaired record learns of it through
// that entry (driver/walk_concurrency.hpp), so it sees the repair.
class TrialDatabase final : public RecordFile, public RepairLog {
 public:
  TrialDatabase(RecordFile& database, std::int64_t records);

  // Records are read as the build pass leaves them from now on; with
  // `repairs_possible`, room is made for the repairs of the check.
  void show_corrections(bool repairs_possible);
  void repaired(std::uint32_t record, std::uint32_t home_record) override;

  const std::string& name() const override { return database_.name(); }
  std::int64_t byte_size() override { return database_.byte_size(); }
  std::int64_t position() const override { return position_; }
  void seek(std::int64_t record) override { position_ = record; }
  bool read(std::span<std::uint8_t> out) override;
  bool write(std::span<const std::uint8_t> in) override;
  void will_read(std::int64_t record) override { database_.will_read(record); }
  bool read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) override;
  bool write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) override;
  // Nothing is written over another program's change, so every compare
  // passes: a board running beside the trial does not stop it.
  bool holds(std::int64_t first, std::span<const std::uint8_t> expected, bool& same, std::string& reason) override;
  bool flush() override { return true; }
  bool sync() override { return true; }
  bool close() override { return true; }
  bool truncate(std::int64_t records) override;
  FileId id() override { return database_.id(); }
  std::string last_error() const override { return database_.last_error(); }

 private:
  bool as_left(std::int64_t n, std::span<std::uint8_t> stored, std::string& reason);
  std::uint32_t source_of(std::uint32_t n) const;

  RecordFile& database_;
  std::int64_t records_;
  std::int64_t position_ = 0;
  bool corrected_ = false;
  // For each record, the record whose home fields it has: itself unless it
  // was repaired. Empty while no repair can come.
  std::vector<std::uint32_t> source_;
};

}  // namespace quivant
