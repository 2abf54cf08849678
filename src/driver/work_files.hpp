#pragma once
// Every file the run opens or creates, and the order of closing them.

#include <string>
#include <string_view>

namespace quivant {

struct RunState;

// The file specification without its extension: everything before the last
// "." unless a ":", "\" or "/" comes after it. WP.SYS gives WP,
// /srv/fbb.d/WP gives /srv/fbb.d/WP.
std::string base_name(std::string_view filespec);

// Opens the database named by `state.filespec` for reading and writing;
// error 1 if it cannot be.
void open_database(RunState& state);

// Derives the base name into S, refuses a database whose name is one of the
// work files' (error 8), and creates the new database (error 2), the prefix
// index (3), the listing with its heading (4) and HROUTE.FBB (5) as switched.
void create_work_files(RunState& state);

// With DELETED: opens base + ".DEL" at its end, or creates it (error 6).
void open_erased_records(RunState& state);

// Closes the listing, the prefix index, the HROUTE file, the new database and
// the database, in this order; the two databases and the erased-records file
// (which stays open) are first made durable. Any failure: error 101.
void close_files(RunState& state);

// Flushes whatever the open files hold, ignoring failures: used on a fatal
// stop, so that each file keeps what the run wrote into it.
void flush_open_files(RunState& state);

}  // namespace quivant
