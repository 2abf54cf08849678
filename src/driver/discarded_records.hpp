#pragma once
// A record file that takes what is written to it and keeps nothing: where
// a trial run (--dry-run) writes its new database and its erased records.
// Nothing is created, so nothing of the database's directory changes.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace quivant {

class DiscardedRecords final : public RecordFile {
 public:
  // `name` is the file the real run would write, for messages.
  DiscardedRecords(std::string name, std::size_t record_size) : RecordFile(record_size), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  // As long as what was written to it.
  std::int64_t byte_size() override { return end_ * static_cast<std::int64_t>(record_size()); }
  std::int64_t position() const override { return position_; }
  void seek(std::int64_t record) override { position_ = record; }
  // Holds nothing to read.
  bool read(std::span<std::uint8_t> out) override {
    (void)out;
    return false;
  }
  bool write(std::span<const std::uint8_t> in) override {
    (void)in;
    grow_to(++position_);
    return true;
  }
  bool read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) override {
    (void)first;
    (void)out;
    reason.clear();
    return false;
  }
  bool write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) override {
    (void)reason;
    grow_to(first + static_cast<std::int64_t>(in.size() / record_size()));
    return true;
  }
  bool flush() override { return true; }
  bool sync() override { return true; }
  bool close() override { return true; }
  bool truncate(std::int64_t records) override {
    end_ = records;
    return true;
  }
  FileId id() override { return {}; }
  std::string last_error() const override { return {}; }

 private:
  // write_at may come from several threads at once.
  void grow_to(std::int64_t end) {
    std::int64_t now = end_.load(std::memory_order_relaxed);
    while (now < end && !end_.compare_exchange_weak(now, end, std::memory_order_relaxed)) {
    }
  }

  std::string name_;
  std::int64_t position_ = 0;
  std::atomic<std::int64_t> end_{0};
};

}  // namespace quivant
