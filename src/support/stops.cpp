/*
 * Turns an error code into a thrown Stop and finds the table row that says how it is reported. The
 * read and write stops go through stop_naming(), which builds the further lines, and all of them
 * end in stop(), the one place here that throws. The table is not consulted when a stop is raised,
 * only when spec_of() is called, for instance through Stop::spec(). It is constant, so lookups
 * need no lock.
 */
#include "support/stops.hpp"

#include <iterator>
#include <utility>

namespace quivant {
namespace {

// clang-format off
constexpr StopSpec kStops[] = {
    // error                      number  message                                            exit  indent
    {Error::database_not_found,        1, "White Pages database not found.",                    1, 13},
    {Error::cant_create_target,        2, "Can't create target file.",                          2, 13},
    {Error::cant_create_index,         3, "Can't create index file.",                           3, 13},
    {Error::cant_create_listing,       4, "Can't create listing file.",                         4, 13},
    {Error::cant_create_hroute,        5, "Can't create HROUTE.FBB",                            5, 13},
    {Error::cant_create_erased,        6, "Can't create erased records file.",                  6, 13},
    {Error::not_enough_memory,         7, "Not enough memory available for complete index.",    7, 13},
    {Error::name_clash,                8, "Database name clashes with a work file.",            8, 13},
    {Error::database_in_use,           9, "Database is in use by another run.",                 9, 13},
    {Error::database_open_elsewhere,  10, "Database is open in another program.",              10, 13},
    {Error::database_changed,         11, "Database was changed during the run.",              11, 13},
    {Error::cant_replace,             12, "Can't replace the database.",                       12, 13},
    {Error::interrupted,              13, "Run interrupted.",                                  13, 13},
    {Error::record_size_unknown,      14, "Can't tell the record size of the database.",       14, 13},
    {Error::cant_create_summary,      15, "Can't create summary file.",                        15, 13},
    {Error::read_error,              100, "Disk read error.",                                 100, 13},
    {Error::write_error,             101, "Disk write error.",                                101, 13},
    {Error::internal,                102, "Internal error: ",                                 102, 13},
    // The overlay manager's error says 200 but exits with 99.
    {Error::overlay_init,            200, "Can't initialise overlay manager.",                 99, 13},
    {Error::overlay_io,              201, "Overlay file I/O error.",                          201, 13},
    // The required version lines up under the text of a three-digit error.
    {Error::dos_version,             255, "Incorrect DOS version.",                           255, 15},
};
// clang-format on

}  // namespace

// Searches by the error column, so the order of the rows does not matter. The reference points
// into the static table and stays valid for the whole run.
const StopSpec& spec_of(Error error) {
  for (const StopSpec& s : kStops)
    if (s.error == error) return s;
  // An error without a row is reported as internal. The row for internal must therefore stay in
  // the table: without it this call would repeat itself without end.
  return spec_of(Error::internal);
}

// Leaves message_tail empty, so the message is the table's text alone; a stop that needs a tail
// has to be built and thrown as a Stop directly.
void stop(Error error, std::vector<std::string> lines) { throw Stop{error, std::move(lines)}; }

void stop_naming(Error error, const std::string& file, const std::string& reason) {
  std::vector<std::string> lines = {file};
  // An empty reason adds no line, so no blank indented line is printed: file "A.DAT" with reason
  // "" gives one line, with "Access denied" two.
  if (!reason.empty()) lines.push_back(reason);
  stop(error, std::move(lines));
}

void stop_read_error(const std::string& file, const std::string& reason) {
  stop_naming(Error::read_error, file, reason);
}

void stop_write_error(const std::string& file, const std::string& reason) {
  stop_naming(Error::write_error, file, reason);
}

}  // namespace quivant
