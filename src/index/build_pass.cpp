#include "index/build_pass.hpp"

#include <exception>
#include <span>
#include <string>
#include <vector>

#include "index/callsign_key.hpp"
#include "index/home_cleaning.hpp"
#include "index/progress.hpp"
#include "support/chunks.hpp"
#include "support/deferred_stop.hpp"
#include "support/record_access.hpp"
#include "support/record_layout.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

// What a chunk leaves for the in-order part of the pass.
struct ChunkResult {
  std::vector<std::uint8_t> stored;   // the chunk's records as read, in the file's own layout
  std::vector<WpBytes> records;       // as the pass leaves them
  std::vector<std::size_t> changed;   // the records the cleaning changed, in file order
  // The span from the first to the last changed record, in the file's own
  // layout, as read (within `stored`) and as corrected (within `records`'
  // memory): made by the worker, so that the in-order step only compares
  // and writes.
  std::size_t span_first = 0;
  std::span<const std::uint8_t> span_as_read, span_corrected;
  RecordChecksum checksum;
  std::int64_t done = 0;       // records handled before `failure`, or all of them
  DeferredStop failure;        // the stop that ended the chunk early
  DeferredStop write_failure;  // the failed write of its corrections
};

// The index entry of one record as read, cleaning it in `bytes`; true when
// the cleaning changed it.
bool index_record(std::int64_t n, WpBytes& bytes, WP_LIST& node) {
  IndexFields ENTRY = decode_index_fields(bytes);
  const WpString<40> a_home_as_read = ENTRY.A_HOME, t_home_as_read = ENTRY.T_HOME;
  node.POSN = static_cast<std::uint32_t>(n);
  node.CALLSIGN = ENCODE(ENTRY.CALLSIGN.view());
  const bool valid_1 = clean_home(ENTRY.A_HOME).well_formed;
  const bool valid_2 = clean_home(ENTRY.T_HOME).well_formed;
  const bool changed = !(ENTRY.A_HOME == a_home_as_read) || !(ENTRY.T_HOME == t_home_as_read);
  if (changed) encode_home_fields(bytes, ENTRY.A_HOME, ENTRY.T_HOME, 'I');
  node.VALID = valid_1 || valid_2;
  // The rejected-record mark, and why: the callsign first, as it decides
  // whatever the home fields hold.
  if (leading_digit(node.CALLSIGN) == 0) {
    node.why_erased = ENTRY.CALLSIGN.empty() ? Erasure::no_callsign : Erasure::bad_callsign;
  } else if (ENTRY.A_HOME.empty() && ENTRY.T_HOME.empty()) {
    node.why_erased = Erasure::no_home;
  }
  if (node.why_erased != Erasure::none) node.CALLSIGN = REJECTED;
  return changed;
}

// The span of a chunk's corrections, from its first to its last changed
// record, as the file stores it: as read, and as the pass leaves it (the
// chunk's records stored over their own memory, which the in-order part
// does not need as records). The records between the changed ones that the
// cleaning left as they were go back with the bytes they were read with.
void prepare_span(std::size_t record_size, ChunkResult& result) {
  result.span_as_read = result.span_corrected = {};
  if (result.changed.empty()) return;
  const std::size_t from = result.changed.front(), to = result.changed.back() + 1;
  const std::span<std::uint8_t> corrected = narrow_in_place(result.records, record_size);
  result.span_corrected = corrected.subspan(from * record_size, (to - from) * record_size);
  result.span_as_read = std::span<const std::uint8_t>(result.stored).subspan(from * record_size, (to - from) * record_size);
  result.span_first = from;
}

// Reads records [first, first + entries.size()) in one piece and indexes
// them, noting those the cleaning changed. The checksum takes each record
// as the pass leaves it: what the file holds once its corrections are in.
void index_chunk(RecordFile& database, std::int64_t first, std::span<WP_LIST> entries,
                 const std::atomic<bool>& interrupted, ChunkResult& result) {
  std::vector<WpBytes>& buffer = result.records;
  buffer.resize(entries.size());
  result.stored.resize(entries.size() * database.record_size());
  result.changed.clear();
  try {
    read_held_records(database, first, result.stored, buffer);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      result.done = static_cast<std::int64_t>(i);
      stop_if_interrupted(interrupted);
      const std::int64_t n = first + static_cast<std::int64_t>(i);
      if (index_record(n, buffer[i], entries[i])) result.changed.push_back(i);
      result.checksum.add(n, buffer[i]);
    }
    result.done = static_cast<std::int64_t>(entries.size());
  } catch (...) {
    result.failure.keep();
  }
  prepare_span(database.record_size(), result);
}

// Writes a chunk's corrections back as one span (prepare_span): one
// compare and one write for the chunk instead of one of each for every
// record. The whole span is compared with the file just before its write: a
// record that another program changed since the chunk was read would lose
// its change under the write (error 11), whether the run corrected it or
// not. So every byte written is one just compared, and what remains open is
// the moment between the compare and the write. The spans are written in
// file order, one at a time: the file system takes one writer of a file at
// a time anyway.
void write_corrections(RecordFile& database, std::int64_t records, std::int64_t first, const ChunkResult& result) {
  if (result.span_corrected.empty()) return;
  rewrite_stored_records(database, records, first + static_cast<std::int64_t>(result.span_first), result.span_as_read,
                         result.span_corrected);
}

}  // namespace

bool clean_as_indexed(WpBytes& bytes) {
  IndexFields ENTRY = decode_index_fields(bytes);
  const WpString<40> a_home_as_read = ENTRY.A_HOME, t_home_as_read = ENTRY.T_HOME;
  (void)clean_home(ENTRY.A_HOME);
  (void)clean_home(ENTRY.T_HOME);
  const bool changed = !(ENTRY.A_HOME == a_home_as_read) || !(ENTRY.T_HOME == t_home_as_read);
  if (changed) encode_home_fields(bytes, ENTRY.A_HOME, ENTRY.T_HOME, 'I');
  return changed;
}

BuiltIndex build_index(RecordFile& database, std::int64_t records, RecordChecksum& checksum, TextFile& console,
                       const std::atomic<bool>& interrupted, WorkerPool& pool) {
  say_line(console, "Creating index to database.");
  (void)console.flush();

  BuiltIndex built;
  WpIndex& TOP = built.TOP;
  const std::span<WP_LIST> entries = TOP.allocate(records);
  const auto items = static_cast<std::size_t>(records);
  const std::size_t chunks = chunk_count(items);
  const std::size_t window = chunks_in_flight(pool);
  std::vector<ChunkResult> results(window);
  ConsoleBatch batch(console);
  Progress progress(batch);

  const auto first_of = [](std::size_t c) { return static_cast<std::int64_t>(c * CHUNK_SIZE); };
  // The corrections go to the file from the workers, a chunk at a time in
  // file order; none after one failed to go.
  bool corrections_failed = false;  // written by the lane's steps only, one at a time
  InOrderLane corrections(window, [&](std::size_t c) {
    ChunkResult& result = results[c % window];
    if (corrections_failed) return;
    try {
      write_corrections(database, records, first_of(c), result);
    } catch (...) {
      result.write_failure.keep();
      corrections_failed = true;
    }
  });
  pool.ordered(
      chunks,
      [&](std::size_t c) {
        const ChunkRange range = chunk_range(c, items);
        ChunkResult& result = results[c % window];
        result.checksum = RecordChecksum{};
        result.done = 0;
        result.failure.clear();
        result.write_failure.clear();
        index_chunk(database, first_of(c), entries.subspan(range.first, range.count), interrupted, result);
        corrections.ready(c);
      },
      [&](std::size_t c) {
        ChunkResult& result = results[c % window];
        corrections.wait(c);
        for (std::int64_t i = 0; i < result.done; ++i) progress.step(first_of(c) + i + 1);
        batch.release();
        // The corrections of the records handled went to the file even when
        // the chunk stopped early, as a sequential pass leaves them; the stop
        // reported is then the one that ended the chunk.
        result.failure.raise();
        result.write_failure.raise();
        checksum.merge(result.checksum);
        built.cleaned += static_cast<std::int64_t>(result.changed.size());
      },
      window);
  TOP.finish(pool);
  close_progress(console, records);
  say_line(console, "");
  return built;
}

}  // namespace quivant
