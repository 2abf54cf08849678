#pragma once
// Every file the run opens or creates, and the order of closing them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.hpp"
#include "driver/journal.hpp"
#include "platform/platform.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// The files made at the start of the run, beside the database (HROUTE.FBB in
// the current directory). The optional ones exist exactly when switched.
struct WorkFiles {
  std::string S;                              // the base name of every work file
  std::unique_ptr<RecordFile> new_database;   // S + ".$$$"
  std::unique_ptr<FileLock> new_database_lock;  // held until the run ends
  std::unique_ptr<TextFile> prefix_index;     // S + ".IDX", with /X
  std::unique_ptr<TextFile> listing;          // S + ".LST", with /L, holding its heading
  std::unique_ptr<TextFile> hroute;           // "HROUTE.FBB", with /H
  std::unique_ptr<FileLock> hroute_lock;      // held until the run ends, as another run's may be writing it
};

// The erased-records file, open at its end.
struct ErasedRecords {
  std::unique_ptr<RecordFile> file;
  std::string name;
  std::int64_t records_before = 0;  // whole records it held before this run
  std::int64_t bytes_before = 0;    // its size before this run
  std::vector<std::uint8_t> stray;  // its bytes after the last whole record, which the first record appended overwrites
  std::uint64_t tail_sum = 0;       // the checksum of its last whole records before this run (erased_tail_start)
  bool journaled = false;           // the journal of this run, `journal`, describes it
  Journal journal;
};

// The file specification without its extension: everything before the last
// "." unless a ":", "\" or "/" comes after it. WP.SYS gives WP,
// /srv/fbb.d/WP gives /srv/fbb.d/WP.
std::string base_name(std::string_view filespec);

// Removes a second name base + ".W00" of the database, which an interrupted
// replacement can leave, with a warning; it would otherwise make every later
// run stop with error 8.
void remove_leftover_second_name(Platform& platform, const std::string& database, TextFile& console);

// Derives the base name of `database` (the path the run works on), refuses
// a database whose name is one of the work files' (error 8), and creates the
// new database (error 2; error 9 if another run holds an existing one), the
// prefix index (3), the listing with its heading dated `today` (4) and
// HROUTE.FBB (5) as switched. The new database has records of `record_size`. A work file's name must be a regular file or
// nothing: a link, FIFO or device in its place is refused (the new
// database's old name is removed instead). New files get `owner`. Files
// created before a failure are closed (and flushed) as the stop unwinds.
// A trial run (cl.dry_run) creates the text files alone: its new database
// is a DiscardedRecords, and whatever lies under S + ".$$$" is left alone.
WorkFiles create_work_files(Platform& platform, const CommandLine& cl, const std::string& database,
                            std::size_t record_size, const FileOwner& owner, std::string_view today);

// Closes the listing, the prefix index and the HROUTE file, in this order;
// a failure is error 101 naming the file.
void close_text_files(WorkFiles& work);

// Base + ".DEL" opened and positioned after its last whole record of
// `record_size` bytes, or created with `owner` (error 6), with what the
// journal needs of it. A failed size or read is error 100.
ErasedRecords open_erased_records(Platform& platform, const std::string& S, std::size_t record_size,
                                  const FileOwner& owner);

// Takes back what this run appended to the erased-records file: its records
// are still in the database. The file gets back its length from before the
// run, stray bytes included, durably; then the journal `journal` goes. On a
// failure, whose reason it returns (empty when all went), the journal stays
// for the next run; the run is stopping anyway.
std::string take_back_erased_records(Platform& platform, ErasedRecords& erased, const std::string& journal);

// Closes the listing, the prefix index, the HROUTE file, the new database and
// the database, in this order; the two databases and the erased-records file
// (which stays open) are first made durable, the three at once on `pool`.
// Then the new database gets the database's extended attributes. Any
// failure: error 101, naming the first of those files, in that order, that
// failed.
void close_files(Platform& platform, const std::string& database_name, std::unique_ptr<RecordFile>& database,
                 WorkFiles& work, ErasedRecords& erased, WorkerPool& pool);

}  // namespace quivant
