#include "transfer/transfer_pass.hpp"

#include <stdexcept>

#include "analysis/hroute.hpp"
#include "driver/run_state.hpp"
#include "index/progress.hpp"
#include "support/fbblib.hpp"
#include "support/local.hpp"
#include "support/text_output.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant {

bool is_kept(unsigned bucket, bool valid) { return bucket < REJECTED_BUCKET && valid; }

void transfer_records(RunState& state) {
  TextFile& console = state.console;
  say_line(console, "Sorting database - transferring records:");
  (void)console.flush();
  state.COUNT = 0;
  if (state.INDEXING) {
    state.prefixes.emplace(console, *state.IDX, TODAY(state.platform));
    state.prefixes->start();
  }
  // With the prefix index each group line begins with a 7-character heading.
  Progress progress(console, state.INDEXING ? 7 : 0);

  // The records are read in key order, which is anywhere in the file: ask
  // for each a few records ahead, so the reads do not wait on each other.
  constexpr std::size_t kReadAhead = 16;
  const auto all = state.TOP.entries();
  std::size_t next = 0;
  WP_REC ENTRY;
  for (unsigned b = 0; b < BUCKETS; ++b) {
    for (const WP_LIST& node : state.TOP.bucket(b)) {
      if (next + kReadAhead < all.size()) state.SRC->will_read(all[next + kReadAhead].POSN);
      ++next;
      READWP(*state.SRC, node.POSN, ENTRY);
      normalise(ENTRY);
      if (state.INDEXING) {
        if (state.prefixes->count(ENTRY, b, node.VALID, state.COUNT)) progress.step(state.COUNT);
      } else {
        ++state.COUNT;
        progress.step(state.COUNT);
      }
      if (is_kept(b, node.VALID)) {
        if (state.LISTING) put_line(*state.RESULT, listing_row(KEPT_ACTION, ENTRY));
        if (state.HROUTE)
          if (const auto line = hroute_line(ENTRY)) put_line(*state.HRT, *line);
        WRITEWP(*state.TGT, CURRENT, ENTRY);
      } else {
        if (state.LISTING) put_line(*state.RESULT, listing_row(ERASED_ACTION, ENTRY));
        // Every pass that erases a record sets DELETED, so the file is open.
        if (!state.KILLED) throw std::logic_error("erased record without an erased-records file");
        WRITEWP(*state.KILLED, CURRENT, ENTRY);
      }
    }
  }
  state.TOP.release();
}

}  // namespace quivant
