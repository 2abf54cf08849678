#include "transfer/transfer_pass.hpp"

#include <optional>
#include <stdexcept>

#include "analysis/hroute.hpp"
#include "analysis/prefix_index.hpp"
#include "index/progress.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant {

bool is_kept(unsigned bucket, bool valid) { return bucket < REJECTED_BUCKET && valid; }

void transfer_records(WpIndex& TOP, RecordFile& database, const TransferOutputs& out, TextFile& console,
                      const std::atomic<bool>& interrupted) {
  say_line(console, "Sorting database - transferring records:");
  (void)console.flush();
  std::optional<PrefixCounter> prefixes;
  if (out.prefix_index) prefixes.emplace(console, *out.prefix_index, out.today);
  // With the prefix index each group line begins with a 7-character heading.
  Progress progress(console, prefixes ? 7 : 0);
  std::int64_t handled = 0;

  // The records are read in key order, which is anywhere in the file: ask
  // for each a few records ahead, so the reads do not wait on each other.
  constexpr std::size_t kReadAhead = 16;
  const auto all = TOP.entries();
  std::size_t next = 0;
  WP_REC ENTRY;
  for (unsigned b = 0; b < BUCKETS; ++b) {
    for (const WP_LIST& node : TOP.bucket(b)) {
      stop_if_interrupted(interrupted);
      if (next + kReadAhead < all.size()) database.will_read(all[next + kReadAhead].POSN);
      ++next;
      READWP(database, node.POSN, ENTRY);
      normalise(ENTRY);
      const bool kept = is_kept(b, node.VALID);
      if (prefixes) {
        // Only kept records are counted, and only they advance the row.
        if (kept) {
          prefixes->count(ENTRY);
          progress.step(prefixes->group_count());
        }
      } else {
        progress.step(++handled);
      }
      if (kept) {
        if (out.listing) put_line(*out.listing, listing_row(KEPT_ACTION, ENTRY));
        if (out.hroute)
          if (const auto line = hroute_line(ENTRY)) put_line(*out.hroute, *line);
        WRITEWP(out.new_database, CURRENT, ENTRY);
      } else {
        if (out.listing) put_line(*out.listing, listing_row(ERASED_ACTION, ENTRY));
        if (!out.erased) throw std::logic_error("erased record without an erased-records file");
        WRITEWP(*out.erased, CURRENT, ENTRY);
      }
    }
  }
  TOP.release();

  if (out.listing) put(*out.listing, listing_closing());
  close_progress(console, prefixes ? prefixes->group_count() : handled);
  if (prefixes) prefixes->write_last_page();
}

}  // namespace quivant
