#include "platform/buffered_files.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quivant {

BufferedRecordFile::BufferedRecordFile(std::string name, std::size_t record_size)
    : RecordFile(record_size), name_(std::move(name)) {
  window_.resize(static_cast<std::size_t>(kWindowRecords) * record_size);
}

void BufferedRecordFile::set_record_size(std::size_t bytes) {
  RecordFile::set_record_size(bytes);
  window_.assign(static_cast<std::size_t>(kWindowRecords) * bytes, 0);
  start_ = count_ = 0;
  dirty_begin_ = dirty_end_ = 0;
}

std::int64_t BufferedRecordFile::byte_size() {
  if (!flush()) return -1;
  const std::int64_t bytes = os_size();
  if (bytes < 0) error_ = os_error();
  return bytes;
}

bool BufferedRecordFile::read(std::span<std::uint8_t> out) {
  if (failed_) return false;
  if (!in_window(pos_)) {
    // Records not yet written all lie in the window: a read elsewhere does
    // not need them on disk, only a refill of the window does.
    if (pos_ == start_ + count_) {
      if (!flush() || !fill(pos_)) return false;
      if (!in_window(pos_)) {  // end of file: a short read
        error_.clear();
        return false;
      }
    } else {
      if (!read_at(pos_, out, error_)) return false;
      ++pos_;
      return true;
    }
  }
  std::memcpy(out.data(), slot(pos_), record_size());
  ++pos_;
  return true;
}

bool BufferedRecordFile::write(std::span<const std::uint8_t> in) {
  if (failed_) return false;
  if (!in_window(pos_)) {
    if (pos_ == start_ + count_ && count_ < kWindowRecords) {
      ++count_;
    } else {
      if (!flush()) return false;
      start_ = pos_;
      count_ = 1;
    }
  }
  std::memcpy(slot(pos_), in.data(), record_size());
  if (dirty_end_ == dirty_begin_) {
    dirty_begin_ = pos_;
    dirty_end_ = pos_ + 1;
  } else {
    dirty_begin_ = std::min(dirty_begin_, pos_);
    dirty_end_ = std::max(dirty_end_, pos_ + 1);
  }
  ++pos_;
  return true;
}

bool BufferedRecordFile::flush() {
  if (failed_) return false;
  if (dirty_end_ == dirty_begin_) return true;
  const auto bytes = static_cast<std::size_t>(dirty_end_ - dirty_begin_) * record_size();
  const bool ok = checked(os_write(offset_of(dirty_begin_), slot(dirty_begin_), bytes));
  dirty_begin_ = dirty_end_ = 0;
  if (!ok) {
    failed_ = true;
    return false;
  }
  return true;
}

namespace {

// What a copy out of a mapping gives: its outcome, or nothing when there is
// no mapping to copy from. The error's text is made only for a failure:
// asking the system for it takes a lock that every reading thread would
// otherwise fight over, once per record.
template <class IoError>
std::optional<bool> through_mapping(BufferedRecordFile::Mapped mapped, std::string& reason,
                                   const IoError& io_error) {
  switch (mapped) {
    case BufferedRecordFile::Mapped::done:
      return true;
    case BufferedRecordFile::Mapped::failed:
      reason = io_error();  // a bus error under the mapping
      return false;
    case BufferedRecordFile::Mapped::unavailable:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string BufferedRecordFile::fault_under_mapping(std::int64_t first, std::size_t bytes) {
  // A page past the file's end raises the same signal as an unreadable one:
  // a file that no longer reaches the records was cut short, which a read
  // reports as a short read (no reason), not as an input/output error.
  const std::int64_t size = os_size();
  if (size >= 0 && size < offset_of(first) + static_cast<std::int64_t>(bytes)) return {};
  return os_io_error();
}

bool BufferedRecordFile::read_at(std::int64_t first, std::span<std::uint8_t> out, std::string& reason) {
  // One record, out of order: from the mapping where there is one.
  if (out.size() == record_size())
    if (const auto done = through_mapping(os_read_mapped(first, out), reason,
                                          [&] { return fault_under_mapping(first, out.size()); }))
      return *done;
  const auto bytes = static_cast<std::int64_t>(out.size());
  const std::int64_t got = os_read(offset_of(first), out.data(), out.size());
  if (got == bytes) return true;
  reason = got < 0 ? os_error() : std::string();
  return false;
}

bool BufferedRecordFile::holds(std::int64_t first, std::span<const std::uint8_t> expected, bool& same,
                               std::string& reason) {
  if (const auto done = through_mapping(os_compare_mapped(first, expected, same), reason,
                                        [&] { return fault_under_mapping(first, expected.size()); }))
    return *done;
  return RecordFile::holds(first, expected, same, reason);
}

bool BufferedRecordFile::write_at(std::int64_t first, std::span<const std::uint8_t> in, std::string& reason) {
  if (in.empty()) return true;
  // Written by the system, never through a mapping: a process killed in the
  // middle of a copy into a mapping leaves a record half written, while the
  // system copies a write whole, or up to a page boundary at worst.
  if (!os_write(offset_of(first), in.data(), in.size())) {
    reason = os_error();
    return false;
  }
  return true;
}

void BufferedRecordFile::persist() {
  std::string error;
  if (os_persist(error)) return;
  const std::lock_guard lock(persist_mutex_);
  if (persist_error_.empty()) persist_error_ = error.empty() ? os_io_error() : error;
}

bool BufferedRecordFile::sync() {
  if (!flush()) return false;
  {
    const std::lock_guard lock(persist_mutex_);
    if (!persist_error_.empty()) {
      error_ = persist_error_;
      failed_ = true;
      return false;
    }
  }
  return checked(os_sync());
}

bool BufferedRecordFile::close() {
  const bool ok = flush();
  return checked(os_close()) && ok;
}

bool BufferedRecordFile::truncate(std::int64_t records) {
  dirty_begin_ = dirty_end_ = 0;
  start_ = count_ = 0;
  pos_ = records;
  return checked(os_truncate(offset_of(records)));
}

bool BufferedRecordFile::fill(std::int64_t from) {
  const std::int64_t n = os_read(offset_of(from), window_.data(), window_.size());
  start_ = from;
  count_ = n < 0 ? 0 : n / static_cast<std::int64_t>(record_size());
  if (n < 0) error_ = os_error();
  return n >= 0;
}

bool BufferedTextFile::write(std::string_view text) {
  if (failed_) return false;
  buffer_.append(text);
  return buffer_.size() < kBufferBytes || flush();
}

bool BufferedTextFile::flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  const bool ok = checked(os_write(buffer_.data(), buffer_.size()));
  buffer_.clear();
  if (!ok && !console_) failed_ = true;
  return ok;
}

bool BufferedTextFile::close() {
  const bool ok = flush();
  return checked(os_close()) && ok;
}

}  // namespace quivant
