#include "driver/record_size_choice.hpp"

#include "support/record_layout.hpp"
#include "support/record_size.hpp"
#include "support/stops.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

// What the record size rule says of the `bytes` bytes of a file opened
// with UNSIZED_RECORDS; error 100 naming it if they cannot be read, or
// `cut_short` where the file is shorter now than it was.
RecordSizeReading tell(RecordFile& file, std::int64_t bytes, Error cut_short) {
  return read_record_size(static_cast<std::uint64_t>(bytes), [&](std::uint64_t at, std::span<std::uint8_t> out) {
    std::string reason;
    if (file.read_at(static_cast<std::int64_t>(at), out, reason)) return;
    if (reason.empty()) stop(cut_short, {file.name()});
    stop_read_error(file.name(), reason);
  });
}

std::int64_t bytes_of(RecordFile& file) {
  const std::int64_t bytes = file.byte_size();
  if (bytes < 0) stop_read_error(file.name(), file.last_error());
  return bytes;
}

std::string size_text(std::size_t size) { return NUMBER(static_cast<std::int64_t>(size)); }

}  // namespace

std::size_t choose_record_size(RecordFile& database, std::optional<std::size_t> given) {
  // A database cut short between its size and its reading is one changed
  // during the run.
  const RecordSizeReading told = tell(database, bytes_of(database), Error::database_changed);
  if (given) {
    if (told.by_records && told.size != *given)
      stop(Error::record_size_unknown,
           {database.name(), cat({"The records are ", size_text(told.size), " bytes long: --record-size=",
                                  size_text(*given), " is not taken."})});
    return *given;
  }
  if (told.size == 0) stop(Error::record_size_unknown, {database.name(), std::string(RECORD_SIZE_HINT)});
  return told.size;
}

void refuse_erased_of_other_size(Platform& platform, const std::string& name, std::size_t record_size) {
  if (platform.file_kind(name) != FileKind::regular) return;
  Opened<RecordFile> opened = platform.open_records_readonly(name, UNSIZED_RECORDS);
  if (!opened) return;
  const std::int64_t bytes = bytes_of(*opened.file);
  // A file with no whole record of either size holds nothing to judge.
  if (bytes < static_cast<std::int64_t>(NARROW_RECORD_SIZE)) return;
  const RecordSizeReading told = tell(*opened.file, bytes, Error::read_error);
  if (!told.by_records || told.size == record_size) return;
  stop(Error::cant_create_erased, {name, cat({"It holds ", size_text(told.size), "-byte records, the database ",
                                              size_text(record_size), "-byte ones."})});
}

}  // namespace quivant
