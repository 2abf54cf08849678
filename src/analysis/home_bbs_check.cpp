#include "analysis/home_bbs_check.hpp"

#include "driver/run_state.hpp"
#include "index/callsign_key.hpp"
#include "index/progress.hpp"
#include "support/fbblib.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

void repair(RunState& state, WP_LIST& node, WP_REC& ENTRY, WP_REC& HOMEENTRY) {
  RecordFile& src = *state.SRC;
  READWP(src, node.POSN, ENTRY);
  // In memory only: the record is written back only when repaired, and the
  // repair replaces A_HOME anyway.
  if (ENTRY.A_HOME.empty()) ENTRY.A_HOME.assign(ENTRY.T_HOME);
  const std::string_view lookup = ENTRY.A_HOME.view();
  const Key HOMEBBS = ENCODE(lookup.substr(0, lookup.find('.')));
  if (HOMEBBS == node.CALLSIGN) {
    state.DELETED = true;
    return;
  }
  // The bucket is in key order: the first entry of that key is the one a
  // walk from the head would meet first.
  const WP_LIST* home = state.TOP.find_first(HOMEBBS);
  if (home == nullptr || !home->VALID) {
    state.DELETED = true;
    return;
  }
  READWP(src, home->POSN, HOMEENTRY);
  ENTRY.A_HOME.assign(HOMEENTRY.A_HOME);
  ENTRY.T_HOME.assign(HOMEENTRY.T_HOME);
  ENTRY.CHANGED = 'I';
  WRITEWP(src, node.POSN, ENTRY);
  node.VALID = true;
}

}  // namespace

void check_home_bbs(RunState& state) {
  TextFile& console = state.console;
  say_line(console, "Checking the HomeBBS fields:");
  (void)console.flush();
  state.COUNT = 0;
  Progress progress(console);
  WP_REC ENTRY, HOMEENTRY;
  for (unsigned b = 0; b < REJECTED_BUCKET; ++b) {
    auto list = state.TOP.bucket(b);
    if (list.empty()) continue;
    ++state.COUNT;
    for (WP_LIST& node : list)
      if (!node.VALID) repair(state, node, ENTRY, HOMEENTRY);
    progress.step(state.COUNT);
  }
  close_progress(console, state.COUNT);
  say_line(console, "");
}

}  // namespace quivant
