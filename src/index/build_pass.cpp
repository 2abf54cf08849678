#include "index/build_pass.hpp"

#include "driver/run_state.hpp"
#include "index/callsign_key.hpp"
#include "index/home_cleaning.hpp"
#include "index/progress.hpp"
#include "support/fbblib.hpp"
#include "support/text_output.hpp"

namespace quivant {

void build_index(RunState& state) {
  TextFile& console = state.console;
  RecordFile& src = *state.SRC;
  say_line(console, "Creating index to database.");
  (void)console.flush();

  const std::int64_t records = state.COUNT;
  state.TOP.reserve(records);
  Progress progress(console);
  src.seek(0);
  WP_REC ENTRY;
  for (std::int64_t n = 0; n < records; ++n) {
    WP_LIST node;
    node.POSN = static_cast<std::uint32_t>(n);
    READWP(src, CURRENT, ENTRY);
    const WP_REC HOMEENTRY = ENTRY;
    node.CALLSIGN = ENCODE(ENTRY.CALLSIGN.view());

    const bool valid_1 = clean_home(ENTRY.A_HOME).well_formed;
    const bool valid_2 = clean_home(ENTRY.T_HOME).well_formed;
    if (!(ENTRY.A_HOME == HOMEENTRY.A_HOME) || !(ENTRY.T_HOME == HOMEENTRY.T_HOME)) {
      ENTRY.CHANGED = 'I';
      WRITEWP(src, n, ENTRY);
    }
    node.VALID = valid_1 || valid_2;
    if (ENTRY.A_HOME.empty() && ENTRY.T_HOME.empty()) node.CALLSIGN = 0;
    if (leading_digit(node.CALLSIGN) == 0) {
      node.CALLSIGN = REJECTED;
      state.DELETED = true;
    }
    progress.step(n + 1);
    state.TOP.append(node);
  }
  state.TOP.finish();
  close_progress(console, records);
  say_line(console, "");
}

}  // namespace quivant
