#include "index/build_pass.hpp"

#include "index/callsign_key.hpp"
#include "index/home_cleaning.hpp"
#include "index/progress.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"

namespace quivant {

WpIndex build_index(RecordFile& database, std::int64_t records, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted) {
  say_line(console, "Creating index to database.");
  (void)console.flush();

  WpIndex TOP;
  TOP.reserve(records);
  Progress progress(console);
  database.seek(0);
  WP_REC ENTRY;
  for (std::int64_t n = 0; n < records; ++n) {
    stop_if_interrupted(interrupted);
    WP_LIST node;
    node.POSN = static_cast<std::uint32_t>(n);
    READWP(database, CURRENT, ENTRY);
    checksum.add(n, ENTRY.stored);
    const WP_REC as_read = ENTRY;
    node.CALLSIGN = ENCODE(ENTRY.CALLSIGN.view());

    const bool valid_1 = clean_home(ENTRY.A_HOME).well_formed;
    const bool valid_2 = clean_home(ENTRY.T_HOME).well_formed;
    if (!(ENTRY.A_HOME == as_read.A_HOME) || !(ENTRY.T_HOME == as_read.T_HOME)) {
      ENTRY.CHANGED = 'I';
      checksum.replace(n, as_read.stored, WRITEWP(database, n, ENTRY));
    }
    node.VALID = valid_1 || valid_2;
    if (ENTRY.A_HOME.empty() && ENTRY.T_HOME.empty()) node.CALLSIGN = 0;
    if (leading_digit(node.CALLSIGN) == 0) node.CALLSIGN = REJECTED;
    progress.step(n + 1);
    TOP.append(node);
  }
  TOP.finish();
  close_progress(console, records);
  say_line(console, "");
  return TOP;
}

}  // namespace quivant
