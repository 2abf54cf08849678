#include "driver/work_files.hpp"

#include <vector>

#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"
#include "transfer/listing.hpp"

namespace quivant {
namespace {

inline constexpr std::string_view HROUTE_FILE = "HROUTE.FBB";

bool same_name(const Platform& platform, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (!platform.names_fold_case()) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UPCASE(a[i]) != UPCASE(b[i])) return false;
  return true;
}

// A work file that is the database itself would be emptied by its own
// creation or erased by the rotation.
void refuse_clashing_names(Platform& platform, const CommandLine& cl, const std::string& S) {
  std::vector<std::string> names = {S + ".$$$"};
  if (cl.INDEXING) names.push_back(S + ".IDX");
  if (cl.LISTING) names.push_back(S + ".LST");
  if (cl.HROUTE) names.emplace_back(HROUTE_FILE);
  names.push_back(S + ".DEL");
  for (int g = 0; g < 256; ++g) names.push_back(S + ".W" + HEX(g, 2));
  for (const std::string& name : names)
    if (same_name(platform, name, cl.filespec) || platform.same_file(name, cl.filespec))
      stop(Error::name_clash, {name});
}

}  // namespace

std::string base_name(std::string_view filespec) {
  const auto at = filespec.find_last_of(".:\\/");
  if (at != std::string_view::npos && filespec[at] == '.') return std::string(filespec.substr(0, at));
  return std::string(filespec);
}

std::unique_ptr<RecordFile> open_database(Platform& platform, const std::string& filespec) {
  auto database = platform.open_record_file(filespec);
  if (!database) stop(Error::database_not_found, {filespec});
  return database;
}

WorkFiles create_work_files(Platform& platform, const CommandLine& cl, std::string_view today) {
  WorkFiles work;
  work.S = base_name(cl.filespec);
  refuse_clashing_names(platform, cl, work.S);

  const std::string target = work.S + ".$$$";
  work.new_database = platform.create_record_file(target);
  if (!work.new_database) stop(Error::cant_create_target, {target});

  if (cl.INDEXING) {
    const std::string name = work.S + ".IDX";
    work.prefix_index = platform.create_text_file(name);
    if (!work.prefix_index) stop(Error::cant_create_index, {name});
  }
  if (cl.LISTING) {
    const std::string name = work.S + ".LST";
    work.listing = platform.create_text_file(name);
    if (!work.listing) stop(Error::cant_create_listing, {name});
    put(*work.listing, listing_heading(today));
  }
  if (cl.HROUTE) {
    work.hroute = platform.create_text_file(std::string(HROUTE_FILE));
    if (!work.hroute) stop(Error::cant_create_hroute);
  }
  return work;
}

ErasedRecords open_erased_records(Platform& platform, const std::string& S) {
  const std::string name = S + ".DEL";
  ErasedRecords erased;
  erased.file = platform.open_record_file(name);
  if (erased.file) {
    RecordFile& killed = *erased.file;
    const std::int64_t records = killed.size();
    if (records < 0) stop_read_error(name);
    if (records > 2) killed.seek(records - 2);
    WP_REC ENTRY;
    while (killed.position() < records) READWP(killed, CURRENT, ENTRY);
    return erased;
  }
  erased.file = platform.create_record_file(name);
  if (!erased.file) stop(Error::cant_create_erased, {name});
  erased.created = true;
  return erased;
}

void close_files(Platform& platform, const std::string& filespec, std::unique_ptr<RecordFile>& database,
                 WorkFiles& work, ErasedRecords& erased) {
  for (auto* text : {&work.listing, &work.prefix_index, &work.hroute}) {
    if (*text) close_or_stop(**text);
    text->reset();
  }
  // Nothing may be renamed before the new database, the erased records and
  // the corrected old database (the next backup generation) are on disk.
  const std::string target = work.new_database->name();
  sync_or_stop(*work.new_database);
  close_or_stop(*work.new_database);
  work.new_database.reset();
  sync_or_stop(*database);
  close_or_stop(*database);
  database.reset();
  if (erased.file) sync_or_stop(*erased.file);
  // Only once everything is written: the new database and a new
  // erased-records file get the database's permissions and owner, so the
  // board can go on writing to them.
  (void)platform.copy_attributes(filespec, target);
  if (erased.file && erased.created) (void)platform.copy_attributes(filespec, erased.file->name());
}

}  // namespace quivant
