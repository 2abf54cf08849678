#include "driver/record_size_choice.hpp"

#include <algorithm>
#include <vector>

#include "support/record_layout.hpp"
#include "support/record_size.hpp"
#include "support/stops.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

// The size of an unsized file in bytes; error 100 naming it if that cannot
// be read.
std::int64_t bytes_of(RecordFile& file) {
  const std::int64_t bytes = file.byte_size();
  if (bytes < 0) stop_read_error(file.name(), file.last_error());
  return bytes;
}

// What the record size rule says of the first `bytes` bytes of an unsized
// file; error 100 naming it if they cannot be read.
std::optional<std::size_t> tell(RecordFile& file, std::int64_t bytes) {
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(bytes, SAMPLED_BYTES)));
  std::string reason;
  if (!head.empty() && !file.read_at(0, head, reason)) stop_read_error(file.name(), reason);
  return detect_record_size(head, bytes);
}

}  // namespace

std::size_t choose_record_size(RecordFile& database, std::optional<std::size_t> given) {
  const std::optional<std::size_t> size = given ? given : tell(database, bytes_of(database));
  if (!size) stop(Error::record_size_unknown, {database.name(), std::string(RECORD_SIZE_HINT)});
  database.set_record_size(*size);
  return *size;
}

void refuse_erased_of_other_size(Platform& platform, const std::string& name, std::size_t record_size) {
  if (platform.file_kind(name) != FileKind::regular) return;
  Opened<RecordFile> opened = platform.open_records_readonly(name, UNSIZED_RECORDS);
  if (!opened) return;
  RecordFile& erased = *opened.file;
  std::int64_t bytes = bytes_of(erased);
  // A file with no whole record of either size holds nothing to keep.
  if (bytes < static_cast<std::int64_t>(NARROW_RECORD_SIZE)) return;
  // A partial record at the end is written over by the first record
  // appended: 202-byte records are judged without it, as a short file of
  // them shows that they are 202 bytes long only by being whole. Cut to
  // 194-byte records, a file of 202-byte ones could hide just that.
  const auto wide = static_cast<std::int64_t>(WIDE_RECORD_SIZE);
  if (record_size == WIDE_RECORD_SIZE && bytes >= wide) bytes -= bytes % wide;
  const std::optional<std::size_t> told = tell(erased, bytes);
  if (!told || *told == record_size) return;
  stop(Error::cant_create_erased,
       {name, cat({"It holds ", NUMBER(static_cast<std::int64_t>(*told)), "-byte records, the database ",
                   NUMBER(static_cast<std::int64_t>(record_size)), "-byte ones."})});
}

}  // namespace quivant
