#include "analysis/home_bbs_check.hpp"

#include <atomic>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "index/callsign_key.hpp"
#include "index/progress.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

// VALID only ever turns true during the walk, and an entry's record is
// rewritten only by its own repair, before its VALID is set. So an entry
// seen VALID from a worker keeps its record as the file holds it from then
// on. The walk sets VALID with a release store; the workers load it with an
// acquire load.
bool valid_now(const WP_LIST& entry) {
  return std::atomic_ref<bool>(const_cast<bool&>(entry.VALID)).load(std::memory_order_acquire);
}
void set_valid(WP_LIST& entry) { std::atomic_ref<bool>(entry.VALID).store(true, std::memory_order_release); }

// Record `n` as the file holds it now, read by number beside any buffer.
WpBytes current(RecordFile& database, std::uint32_t n) {
  WpBytes stored;
  read_held_records(database, n, std::span<WpBytes>(&stored, 1));
  return stored;
}

// Record `ENTRY` with the home fields of `HOMEENTRY`, as a repair stores it.
WpBytes repaired_record(WP_REC& ENTRY, const WP_REC& HOMEENTRY) {
  ENTRY.A_HOME.assign(HOMEENTRY.A_HOME);
  ENTRY.T_HOME.assign(HOMEENTRY.T_HOME);
  ENTRY.CHANGED = 'I';
  return encode_record(ENTRY);
}

}  // namespace

HomeBbsCheck::HomeBbsCheck(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                           const std::atomic<bool>& interrupted, const WorkerPool& pool)
    : TOP_(TOP),
      database_(database),
      checksum_(checksum),
      console_(console),
      interrupted_(interrupted),
      // Buckets 0..39 stand one after another in the index: the walk.
      walk_(TOP.entries().first(TOP.entries().size() - TOP.bucket(REJECTED_BUCKET).size())),
      chunks_(chunk_count(walk_.size())),
      results_(chunks_in_flight(pool)),
      batch_(console),
      progress_(batch_) {
  say_line(console, "Checking the HomeBBS fields:");
  (void)console.flush();
  // The end of each non-empty bucket in the walk: where its progress mark
  // comes.
  for (std::size_t b = 0, end = 0; b < REJECTED_BUCKET; ++b) {
    end += TOP.bucket(static_cast<unsigned>(b)).size();
    if (!TOP.bucket(static_cast<unsigned>(b)).empty()) bucket_ends_.push_back(end);
  }
}

// Reads the records of the chunk's entries that are not VALID and looks
// their home BBS up. Only what no repair changes is used here: the records
// themselves (each is rewritten only by its own repair), the keys, and the
// records of home BBSs already VALID. Whether the home BBS's entry is VALID
// when the walk reaches the record depends on the repairs before it, and is
// judged in walk order.
void HomeBbsCheck::look_up(std::size_t c) {
  ChunkLookUps& out = results_[c % results_.size()];
  out.repairs.clear();
  out.failure.clear();
  const ChunkRange range = chunk_range(c, walk_.size());
  const std::size_t end = range.first + range.count;
  std::size_t at = range.first;
  WP_REC HOMEENTRY;
  try {
    for (; at < end; ++at) {
      const WP_LIST& node = walk_[at];
      if (node.VALID) continue;
      LookUp l;
      l.at = at;
      l.stored = current(database_, node.POSN);
      WP_REC ENTRY = decode_record(l.stored);
      // In memory only: the record is written back only when repaired, and
      // the repair replaces A_HOME anyway.
      if (ENTRY.A_HOME.empty()) ENTRY.A_HOME.assign(ENTRY.T_HOME);
      const std::string_view lookup = ENTRY.A_HOME.view();
      const Key HOMEBBS = ENCODE(lookup.substr(0, lookup.find('.')));
      // The bucket is in key order: the first entry of that key is the one a
      // walk from the head would meet first.
      l.itself = HOMEBBS == node.CALLSIGN;
      if (!l.itself) l.home = TOP_.find_first(HOMEBBS);
      if (l.home != nullptr && valid_now(*l.home)) {
        decode_record(current(database_, l.home->POSN), HOMEENTRY);
        l.repaired = repaired_record(ENTRY, HOMEENTRY);
        l.change.replace(node.POSN, l.stored, l.repaired);
        l.prepared = true;
      }
      out.repairs.push_back(l);
    }
  } catch (...) {
    out.failure.keep();
    out.failed_at = at;
  }
}

void HomeBbsCheck::marks_up_to(std::size_t at) {
  for (; next_bucket_ < bucket_ends_.size() && bucket_ends_[next_bucket_] <= at; ++next_bucket_)
    progress_.step(++buckets_seen_);
}

// The repairs of a chunk, in walk order: each from its home BBS's record if
// that one is VALID now, as the run has made it (an earlier repair may have
// rewritten it). The chunk's repairs are decided first and written together
// at its end (rewrite_each: one size check for the chunk, not one for each
// record), before any of their entries turns VALID: a worker that sees an
// entry VALID reads its record from the file. Until then a repair earlier
// in the chunk is found among the chunk's own. A record that changed since
// it was looked up was changed by another program: its change would be lost
// under the repair (error 11). A stop while deciding comes after the
// repairs decided before it are written, as it would one repair after
// another.
void HomeBbsCheck::repair(std::size_t c) {
  ChunkLookUps& out = results_[c % results_.size()];
  std::vector<LookUp*>& decided = decided_;
  decided.clear();
  repaired_here_.clear();
  // The record of a home BBS entry that is VALID now: a repair of this
  // chunk's if it made it VALID, else as the file holds it.
  const auto home_record = [&](const WP_LIST* home) -> WpBytes {
    if (const auto found = repaired_here_.find(home); found != repaired_here_.end()) return found->second->repaired;
    return current(database_, home->POSN);
  };
  WP_REC HOMEENTRY;
  std::exception_ptr stopped;
  try {
    for (LookUp& l : out.repairs) {
      marks_up_to(l.at);
      stop_if_interrupted(interrupted_);
      WP_LIST& node = walk_[l.at];
      if (l.home == nullptr || (!l.home->VALID && !repaired_here_.contains(l.home))) {
        node.why_erased = l.itself           ? Erasure::home_is_itself
                          : l.home == nullptr ? Erasure::home_has_no_record
                                              : Erasure::home_not_valid;
        continue;
      }
      if (!l.prepared) {
        decode_record(home_record(l.home), HOMEENTRY);
        WP_REC ENTRY = decode_record(l.stored);
        l.repaired = repaired_record(ENTRY, HOMEENTRY);
        l.change.replace(node.POSN, l.stored, l.repaired);
      }
      decided.push_back(&l);
      repaired_here_.emplace(&node, &l);
    }
    if (out.failure) {
      marks_up_to(out.failed_at);
      out.failure.raise();
    }
    marks_up_to((c + 1) * CHUNK_SIZE);
  } catch (...) {
    stopped = std::current_exception();
  }
  try {
    write_repairs(decided);
  } catch (...) {
    batch_.release();
    throw;
  }
  batch_.release();
  if (stopped) std::rethrow_exception(stopped);
}

// Writes the decided repairs, then lets their entries count as VALID.
void HomeBbsCheck::write_repairs(std::span<LookUp* const> decided) {
  rewrites_.clear();
  for (const LookUp* l : decided) rewrites_.push_back({walk_[l->at].POSN, &l->stored, &l->repaired});
  // Every record of the database has its entry in the index.
  rewrite_each(database_, static_cast<std::int64_t>(TOP_.entries().size()), rewrites_);
  // In walk order, so that a repair from a home BBS repaired earlier in the
  // chunk is told after that one.
  if (log_)
    for (const LookUp* l : decided) log_->repaired(walk_[l->at].POSN, l->home->POSN);
  for (const LookUp* l : decided) {
    checksum_.merge(l->change);
    set_valid(walk_[l->at]);
  }
  repaired_ += static_cast<std::int64_t>(decided.size());
  if (!noting_) return;
  for (const LookUp* l : decided) {
    const WP_REC before = decode_record(l->stored), after = decode_record(l->repaired);
    notes_.push_back(RepairNote{l->at, before.CALLSIGN, before.A_HOME, before.T_HOME, after.A_HOME, after.T_HOME});
  }
}

void HomeBbsCheck::finish() {
  close_progress(console_, buckets_seen_);
  say_line(console_, "");
}

void check_home_bbs(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted, WorkerPool& pool) {
  HomeBbsCheck check(TOP, database, checksum, console, interrupted, pool);
  pool.ordered(
      check.chunks(), [&](std::size_t c) { check.look_up(c); }, [&](std::size_t c) { check.repair(c); },
      chunks_in_flight(pool));
  check.finish();
}

}  // namespace quivant
