#include "driver/work_files.hpp"

#include "driver/run_state.hpp"
#include "support/fbblib.hpp"
#include "support/local.hpp"
#include "support/stop.hpp"
#include "support/text_output.hpp"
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
void refuse_clashing_names(RunState& state) {
  std::vector<std::string> names = {state.S + ".$$$"};
  if (state.INDEXING) names.push_back(state.S + ".IDX");
  if (state.LISTING) names.push_back(state.S + ".LST");
  if (state.HROUTE) names.emplace_back(HROUTE_FILE);
  names.push_back(state.S + ".DEL");
  for (int g = 0; g < 256; ++g) names.push_back(state.S + ".W" + HEX(g, 2));
  for (const std::string& name : names) {
    if (same_name(state.platform, name, state.filespec) || state.platform.same_file(name, state.filespec)) {
      (void)state.SRC->close();
      state.SRC.reset();
      stop_with_file(8, "Database name clashes with a work file.", name, 8);
    }
  }
}

}  // namespace

std::string base_name(std::string_view filespec) {
  const auto at = filespec.find_last_of(".:\\/");
  if (at != std::string_view::npos && filespec[at] == '.') return std::string(filespec.substr(0, at));
  return std::string(filespec);
}

void open_database(RunState& state) {
  state.SRC = state.platform.open_record_file(state.filespec);
  if (!state.SRC) stop_with_file(1, "White Pages database not found.", state.filespec, 1);
}

void create_work_files(RunState& state) {
  Platform& platform = state.platform;
  state.S = base_name(state.filespec);
  refuse_clashing_names(state);

  const std::string target = state.S + ".$$$";
  state.TGT = platform.create_record_file(target);
  if (!state.TGT) stop_with_file(2, "Can't create target file.", target, 2);

  if (state.INDEXING) {
    const std::string name = state.S + ".IDX";
    state.IDX = platform.create_text_file(name);
    if (!state.IDX) stop_with_file(3, "Can't create index file.", name, 3);
  }
  if (state.LISTING) {
    const std::string name = state.S + ".LST";
    state.RESULT = platform.create_text_file(name);
    if (!state.RESULT) stop_with_file(4, "Can't create listing file.", name, 4);
    put(*state.RESULT, listing_heading(TODAY(platform)));
  }
  if (state.HROUTE) {
    state.HRT = platform.create_text_file(std::string(HROUTE_FILE));
    if (!state.HRT) stop(5, "Can't create HROUTE.FBB", 5);
  }
}

void open_erased_records(RunState& state) {
  if (!state.DELETED) return;
  const std::string name = state.S + ".DEL";
  state.KILLED = state.platform.open_record_file(name);
  if (state.KILLED) {
    RecordFile& killed = *state.KILLED;
    state.COUNT = killed.size();
    if (state.COUNT < 0) stop_read_error(name);
    if (state.COUNT > 2) killed.seek(state.COUNT - 2);
    WP_REC ENTRY;
    while (killed.position() < state.COUNT) READWP(killed, CURRENT, ENTRY);
    return;
  }
  state.KILLED = state.platform.create_record_file(name);
  if (!state.KILLED) stop_with_file(6, "Can't create erased records file.", name, 6);
  state.killed_created = true;
}

void close_files(RunState& state) {
  if (state.RESULT) close_or_stop(*state.RESULT);
  if (state.IDX) close_or_stop(*state.IDX);
  if (state.HRT) close_or_stop(*state.HRT);
  state.RESULT.reset();
  state.IDX.reset();
  state.HRT.reset();
  // Nothing may be renamed before the new database, the erased records and
  // the corrected old database (the next backup generation) are on disk.
  const std::string target = state.TGT->name();
  sync_or_stop(*state.TGT);
  close_or_stop(*state.TGT);
  state.TGT.reset();
  sync_or_stop(*state.SRC);
  close_or_stop(*state.SRC);
  state.SRC.reset();
  if (state.KILLED) sync_or_stop(*state.KILLED);
  // Only once everything is written: the new database and a new
  // erased-records file get the database's permissions and owner, so the
  // board can go on writing to them.
  (void)state.platform.copy_attributes(state.filespec, target);
  if (state.KILLED && state.killed_created) (void)state.platform.copy_attributes(state.filespec, state.KILLED->name());
}

void flush_open_files(RunState& state) {
  for (auto* text : {state.RESULT.get(), state.IDX.get(), state.HRT.get()})
    if (text) (void)text->flush();
  for (auto* records : {state.TGT.get(), state.SRC.get(), state.KILLED.get()})
    if (records) (void)records->flush();
}

}  // namespace quivant
