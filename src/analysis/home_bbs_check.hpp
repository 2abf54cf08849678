#pragma once
// The home BBS field check: each record whose index entry is not VALID gets
// the two home fields of its home BBS's record when that record is VALID,
// is rewritten in place with CHANGED "I", and becomes VALID.

#include <atomic>
#include <cstddef>
#include <exception>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/progress.hpp"
#include "index/wp_index.hpp"
#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/record_access.hpp"
#include "support/text_output.hpp"
#include "support/chunks.hpp"
#include "support/deferred_stop.hpp"
#include "support/worker_pool.hpp"
#include "support/wp_record.hpp"

namespace quivant {

// One repair, as the summary of the run tells it: the record's callsign and
// home fields as the check found them, and the home fields it got.
struct RepairNote {
  std::size_t at = 0;  // the entry's place in the walk
  WpString<6> callsign;
  WpString<40> a_home_before, t_home_before, a_home_after, t_home_after;
};

// Hears of each repair as it is made, in walk order, on the walk's
// consuming thread, before the repaired entry turns VALID: the record
// `record` took the home fields of record `home_record`.
class RepairLog {
 public:
  virtual ~RepairLog() = default;
  virtual void repaired(std::uint32_t record, std::uint32_t home_record) = 0;
};

// The check in chunks (CHUNK_SIZE entries) of the walk (buckets 0..39
// in list order), so that another pass can run close behind it: chunk c's
// records and home BBS entries are looked up by look_up(c) on any thread, at
// most chunks_in_flight() chunks at once (chunk c uses buffer c % that); its
// repairs, which depend on each other, are made by repair(c) strictly in
// order, so the outcome is that of one repair after another. Once repair(c)
// has returned, the index entries [0, (c + 1) * CHUNK_SIZE) have their
// final VALID and their records their final bytes.
//
// `checksum` follows each rewrite; the progress row counts the buckets that
// hold entries. An entry left unrepaired notes why in its why_erased. A
// failed read or rewrite stops the run (errors 100, 101), `interrupted` at
// the next repair (error 13).
class HomeBbsCheck {
 public:
  // Writes the pass's heading line to `console`. The chunks in flight are
  // chunks_in_flight(pool).
  HomeBbsCheck(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
               const std::atomic<bool>& interrupted, const WorkerPool& pool);
  HomeBbsCheck(const HomeBbsCheck&) = delete;
  HomeBbsCheck& operator=(const HomeBbsCheck&) = delete;

  std::size_t chunks() const { return chunks_; }
  void look_up(std::size_t c);
  void repair(std::size_t c);
  // The console row's closing and the blank line after it.
  void finish();
  // The records repaired so far.
  std::int64_t repaired() const { return repaired_; }
  // From now on each repair(c) notes its repairs, in walk order, for
  // take_repair_notes() to hand on before the next repair(c).
  void note_repairs() { noting_ = true; }
  std::vector<RepairNote> take_repair_notes() { return std::exchange(notes_, {}); }
  // From now on each repair is told to `log` (not owned) once it is written.
  void log_repairs(RepairLog& log) { log_ = &log; }

 private:
  // A record whose entry is not VALID, and what can be known of its repair
  // before the walk reaches it.
  struct LookUp {
    std::size_t at = 0;             // its entry, in the walk
    WpBytes stored{};               // its record as looked up
    const WP_LIST* home = nullptr;  // the home BBS's first entry; nullptr for none, or itself
    bool itself = false;            // the home BBS named is the station itself
    // The repair, worked out in advance when the home BBS's entry was
    // already VALID: its record is then final.
    bool prepared = false;
    WpBytes repaired{};
    RecordChecksum change;  // what the repair does to the checksum
  };
  struct ChunkLookUps {
    std::vector<LookUp> repairs;
    DeferredStop failure;        // the stop that ended the chunk after `repairs`
    std::size_t failed_at = 0;   // the entry it came at
  };

  void marks_up_to(std::size_t at);
  void write_repairs(std::span<LookUp* const> decided);

  WpIndex& TOP_;
  RecordFile& database_;
  RecordChecksum& checksum_;
  TextFile& console_;
  const std::atomic<bool>& interrupted_;
  std::span<WP_LIST> walk_;
  std::size_t chunks_;
  std::vector<ChunkLookUps> results_;
  std::vector<std::size_t> bucket_ends_;  // where each non-empty bucket ends in the walk
  std::size_t next_bucket_ = 0;
  std::int64_t buckets_seen_ = 0;
  ConsoleBatch batch_;
  Progress progress_;
  // The consuming thread's buffers for one chunk's repairs.
  std::vector<LookUp*> decided_;
  std::unordered_map<const WP_LIST*, const LookUp*> repaired_here_;
  std::vector<Rewrite> rewrites_;
  std::int64_t repaired_ = 0;
  bool noting_ = false;
  std::vector<RepairNote> notes_;
  RepairLog* log_ = nullptr;
};

// Runs the check over `TOP` on `pool`, on its own, and closes it: the form
// of one pass after the other, which the run does not use (it walks the
// check and the transfer together, driver/check_and_transfer.hpp) and the
// walk is tested against.
void check_home_bbs(WpIndex& TOP, RecordFile& database, RecordChecksum& checksum, TextFile& console,
                    const std::atomic<bool>& interrupted, WorkerPool& pool);

}  // namespace quivant
