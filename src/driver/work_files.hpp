#pragma once
// Every file the run opens or creates, and the order of closing them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/command_line.hpp"
#include "platform/platform.hpp"

namespace quivant {

// The files made at the start of the run, beside the database (HROUTE.FBB in
// the current directory). The optional ones exist exactly when switched.
struct WorkFiles {
  std::string S;                              // the base name of every work file
  std::unique_ptr<RecordFile> new_database;   // S + ".$$$"
  std::unique_ptr<TextFile> prefix_index;     // S + ".IDX", with /X
  std::unique_ptr<TextFile> listing;          // S + ".LST", with /L, holding its heading
  std::unique_ptr<TextFile> hroute;           // "HROUTE.FBB", with /H
};

// The erased-records file, open at its end.
struct ErasedRecords {
  std::unique_ptr<RecordFile> file;
  bool created = false;  // it did not exist before this run
};

// The file specification without its extension: everything before the last
// "." unless a ":", "\" or "/" comes after it. WP.SYS gives WP,
// /srv/fbb.d/WP gives /srv/fbb.d/WP.
std::string base_name(std::string_view filespec);

// The database named `filespec`, open for reading and writing; error 1 if it
// cannot be.
std::unique_ptr<RecordFile> open_database(Platform& platform, const std::string& filespec);

// Derives the base name, refuses a database whose name is one of the work
// files' (error 8), and creates the new database (error 2), the prefix index
// (3), the listing with its heading dated `today` (4) and HROUTE.FBB (5) as
// switched. Files created before a failure are closed (and flushed) as the
// stop unwinds.
WorkFiles create_work_files(Platform& platform, const CommandLine& cl, std::string_view today);

// Base + ".DEL" opened and positioned after its last whole record, or created
// (error 6). A failed size or read is error 100.
ErasedRecords open_erased_records(Platform& platform, const std::string& S);

// Closes the listing, the prefix index, the HROUTE file, the new database and
// the database, in this order; the two databases and the erased-records file
// (which stays open) are first made durable. Then the new database and a new
// erased-records file get the database's permissions and owner. Any failure:
// error 101.
void close_files(Platform& platform, const std::string& filespec, std::unique_ptr<RecordFile>& database,
                 WorkFiles& work, ErasedRecords& erased);

}  // namespace quivant
