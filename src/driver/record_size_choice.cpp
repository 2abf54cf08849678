#include "driver/record_size_choice.hpp"

#include <algorithm>
#include <vector>

#include "support/record_size.hpp"
#include "support/stops.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

// What the record size rule says of an unsized file; false when its bytes
// cannot be read (`reason` the system's text).
bool tell(RecordFile& file, std::optional<std::size_t>& told, std::string& reason) {
  const std::int64_t bytes = file.byte_size();
  if (bytes < 0) {
    reason = file.last_error();
    return false;
  }
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(bytes, SAMPLED_BYTES)));
  if (!head.empty() && !file.read_at(0, head, reason)) return false;
  told = detect_record_size(head, bytes);
  return true;
}

}  // namespace

std::size_t choose_record_size(RecordFile& database, std::optional<std::size_t> given) {
  std::size_t size = 0;
  if (given) {
    size = *given;
  } else {
    std::optional<std::size_t> told;
    std::string reason;
    if (!tell(database, told, reason)) stop_read_error(database.name(), reason);
    if (!told) stop(Error::record_size_unknown, {database.name(), std::string(RECORD_SIZE_HINT)});
    size = *told;
  }
  database.set_record_size(size);
  return size;
}

void refuse_erased_of_other_size(Platform& platform, const std::string& name, std::size_t record_size) {
  if (platform.file_kind(name) != FileKind::regular) return;
  Opened<RecordFile> opened = platform.open_records_readonly(name, UNSIZED_RECORDS);
  if (!opened) return;
  std::optional<std::size_t> told;
  std::string reason;
  if (!tell(*opened.file, told, reason) || !told || *told == record_size) return;
  stop(Error::cant_create_erased, {name, cat({"It holds ", NUMBER(static_cast<std::int64_t>(*told)),
                                              "-byte records, the database ", NUMBER(static_cast<std::int64_t>(record_size)),
                                              "-byte ones."})});
}

}  // namespace quivant
