#include "analysis/home_bbs_check.hpp"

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

constexpr std::size_t kChunkEntries = kRecordsPerChunk;

// A record whose entry is not VALID, and the entry its home BBS has in the
// index: all that can be known of its repair before the walk reaches it.
struct LookUp {
  std::size_t at;            // its entry, in the walk
  WP_REC ENTRY;              // its record, A_HOME standing in for an empty one
  const WP_LIST* home;       // the home BBS's first entry; nullptr for none, or itself
};

struct ChunkLookUps {
  std::vector<LookUp> repairs;
  std::exception_ptr failure;  // the stop that ended the chunk after `repairs`
  std::size_t failed_at = 0;   // the entry it came at
};

// Record `n` as the file holds it now, read by number beside any buffer.
WpBytes current(RecordFile& database, std::uint32_t n) {
  WpBytes stored;
  read_records(database, n, std::span<WpBytes>(&stored, 1));
  return stored;
}

// Reads the records of the entries in [begin, end) that are not VALID and
// looks their home BBS up. Only what no repair changes is used here: the
// records themselves (each is rewritten only by its own repair) and the keys.
// Whether the home BBS's entry is VALID when the walk reaches the record
// depends on the repairs before it, and is judged in walk order.
void look_up(const WpIndex& TOP, std::span<const WP_LIST> walk, std::size_t begin, std::size_t end,
             RecordFile& database, ChunkLookUps& out) {
  std::size_t at = begin;
  try {
    for (; at < end; ++at) {
      const WP_LIST& node = walk[at];
      if (node.VALID) continue;
      LookUp l{at, decode_record(current(database, node.POSN)), nullptr};
      // In memory only: the record is written back only when repaired, and
      // the repair replaces A_HOME anyway.
      if (l.ENTRY.A_HOME.empty()) l.ENTRY.A_HOME.assign(l.ENTRY.T_HOME);
      const std::string_view lookup = l.ENTRY.A_HOME.view();
      const Key HOMEBBS = ENCODE(lookup.substr(0, lookup.find('.')));
      // The bucket is in key order: the first entry of that key is the one a
      // walk from the head would meet first.
      if (HOMEBBS != node.CALLSIGN) l.home = TOP.find_first(HOMEBBS);
      out.repairs.push_back(std::move(l));
    }
  } catch (...) {
    out.failure = std::current_exception();
    out.failed_at = at;
  }
}

// The repair of one record, in walk order: from its home BBS's record if
// that one is VALID now, as the file holds it (an earlier repair may have
// rewritten it). Read and written by number, as the other passes do. A
// record that changed since it was looked up was changed by another
// program: its change would be lost under the repair (error 11).
void repair(WP_LIST& node, LookUp& l, RecordFile& database, RecordChecksum& checksum, WP_REC& HOMEENTRY) {
  if (l.home == nullptr || !l.home->VALID) return;
  decode_record(current(database, l.home->POSN), HOMEENTRY);
  if (current(database, node.POSN) != l.ENTRY.stored) stop(Error::database_changed, {database.name()});
  l.ENTRY.A_HOME.assign(HOMEENTRY.A_HOME);
  l.ENTRY.T_HOME.assign(HOMEENTRY.T_HOME);
  l.ENTRY.CHANGED = 'I';
  const WpBytes repaired = encode_record(l.ENTRY);
  write_records(database, node.POSN, std::span<const WpBytes>(&repaired, 1));
  checksum.replace(node.POSN, l.ENTRY.stored, repaired);
  node.VALID = true;
}

}  // namespace

void check_home_bbs(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted, WorkerPool& pool) {
  say_line(console, "Checking the HomeBBS fields:");
  (void)console.flush();
  std::int64_t buckets_seen = 0;
  ConsoleBatch batch(console);
  Progress progress(batch);

  // Buckets 0..39 stand one after another in the index: the walk.
  std::span<WP_LIST> walk = TOP.entries().first(TOP.entries().size() - TOP.bucket(REJECTED_BUCKET).size());
  // The end of each non-empty bucket in the walk: where its progress mark
  // comes.
  std::vector<std::size_t> bucket_ends;
  for (std::size_t b = 0, end = 0; b < REJECTED_BUCKET; ++b) {
    end += TOP.bucket(static_cast<unsigned>(b)).size();
    if (!TOP.bucket(static_cast<unsigned>(b)).empty()) bucket_ends.push_back(end);
  }
  std::size_t next_bucket = 0;
  const auto marks_up_to = [&](std::size_t at) {
    for (; next_bucket < bucket_ends.size() && bucket_ends[next_bucket] <= at; ++next_bucket)
      progress.step(++buckets_seen);
  };

  const std::size_t chunks = (walk.size() + kChunkEntries - 1) / kChunkEntries;
  const std::size_t window = chunks_in_flight(pool);
  std::vector<ChunkLookUps> results(window);
  WP_REC HOMEENTRY;
  pool.ordered(
      chunks,
      [&](std::size_t c) {
        ChunkLookUps& out = results[c % window];
        out.repairs.clear();
        out.failure = nullptr;
        look_up(TOP, walk, c * kChunkEntries, std::min(walk.size(), (c + 1) * kChunkEntries), database, out);
      },
      [&](std::size_t c) {
        ChunkLookUps& out = results[c % window];
        try {
          for (LookUp& l : out.repairs) {
            marks_up_to(l.at);
            stop_if_interrupted(interrupted);
            repair(walk[l.at], l, database, checksum, HOMEENTRY);
          }
          if (out.failure) {
            marks_up_to(out.failed_at);
            std::rethrow_exception(out.failure);
          }
          marks_up_to((c + 1) * kChunkEntries);
        } catch (...) {
          batch.release();
          throw;
        }
        batch.release();
      },
      window);
  close_progress(console, buckets_seen);
  say_line(console, "");
}

}  // namespace quivant
