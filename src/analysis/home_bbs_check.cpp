#include "analysis/home_bbs_check.hpp"

#include "index/callsign_key.hpp"
#include "index/progress.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

void repair(const WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, WP_LIST& node, WP_REC& ENTRY,
            WP_REC& HOMEENTRY) {
  READWP(database, node.POSN, ENTRY);
  // In memory only: the record is written back only when repaired, and the
  // repair replaces A_HOME anyway.
  if (ENTRY.A_HOME.empty()) ENTRY.A_HOME.assign(ENTRY.T_HOME);
  const std::string_view lookup = ENTRY.A_HOME.view();
  const Key HOMEBBS = ENCODE(lookup.substr(0, lookup.find('.')));
  if (HOMEBBS == node.CALLSIGN) return;
  // The bucket is in key order: the first entry of that key is the one a
  // walk from the head would meet first.
  const WP_LIST* home = TOP.find_first(HOMEBBS);
  if (home == nullptr || !home->VALID) return;
  READWP(database, home->POSN, HOMEENTRY);
  ENTRY.A_HOME.assign(HOMEENTRY.A_HOME);
  ENTRY.T_HOME.assign(HOMEENTRY.T_HOME);
  ENTRY.CHANGED = 'I';
  checksum.replace(node.POSN, ENTRY.stored, WRITEWP(database, node.POSN, ENTRY));
  node.VALID = true;
}

}  // namespace

void check_home_bbs(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted) {
  say_line(console, "Checking the HomeBBS fields:");
  (void)console.flush();
  std::int64_t buckets_seen = 0;
  Progress progress(console);
  WP_REC ENTRY, HOMEENTRY;
  for (unsigned b = 0; b < REJECTED_BUCKET; ++b) {
    auto list = TOP.bucket(b);
    if (list.empty()) continue;
    ++buckets_seen;
    for (WP_LIST& node : list) {
      if (node.VALID) continue;
      stop_if_interrupted(interrupted);
      repair(TOP, database, checksum, node, ENTRY, HOMEENTRY);
    }
    progress.step(buckets_seen);
  }
  close_progress(console, buckets_seen);
  say_line(console, "");
}

}  // namespace quivant
