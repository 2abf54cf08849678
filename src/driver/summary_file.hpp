#pragma once
// The run's summary (--summary=FILE): written as the run goes to FILE.tmp,
// beside FILE, and renamed over FILE at the end of the run, whether it ends
// with "Done." or with a stop. Its lines are those of
// driver/summary_format.hpp, in this order:
//
//   quivant-summary 1            the form of the file
//   started <text>               the run's start, local time with the offset from UTC
//   database <text>              the file specification as given
//   record-size <n>              194 or 202   } once the database is opened
//   records-read <n>             whole records }
//   partial-bytes <n>            bytes after the last whole record, left out }
//   erased <callsign> <word>     one for each erased record, and
//   repaired <callsign> <a-home> <t-home> <a-home> <t-home>
//                                one for each repair (the home fields
//                                before, then after), in the walk's order
//   homes-cleaned <n>            records whose home fields the cleaning changed
//   homes-repaired <n>           records repaired from their home BBS's record
//   records-normalised <n>       records the normalisation changed
//   records-kept <n>
//   records-erased <n>
//   exit-code 0
//
// A run that stops keeps what came before the first `erased` or `repaired`
// line and ends with the stop instead of the lists and counts:
//
//   error <n>                    the error's number
//   error-message <text>         its message
//   error-line <text>            each of its further lines
//   warning <text>               a warning that follows the stop, if any
//   warning-line <text>          each of the warning's further lines
//   exit-code <n>
//
// The file is never written through a link: FILE.tmp is created afresh
// (a leftover of a killed run is removed first) and only renamed over FILE.
// A summary that cannot be written does not stop the run: the console gets
// a warning, and FILE and FILE.tmp are removed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check_and_transfer.hpp"
#include "driver/command_line.hpp"
#include "platform/platform.hpp"
#include "support/stops.hpp"

namespace quivant {

// The counts of a run that went through.
struct RunCounts {
  std::int64_t cleaned = 0;
  WalkCounts walk;
};

class SummaryFile final : public WalkReport {
 public:
  // For a command line with a summary: refuses a FILE or FILE.tmp that
  // names the database, one of its work files or backups, or HROUTE.FBB,
  // in whatever case of its letters, or a FILE that is a directory; then
  // creates FILE.tmp and writes the lines up to `database`. Error 15 names
  // the file refused or not created, with the reason.
  static std::unique_ptr<SummaryFile> create(Platform& platform, const CommandLine& cl, std::string_view started);

  SummaryFile(const SummaryFile&) = delete;
  SummaryFile& operator=(const SummaryFile&) = delete;
  ~SummaryFile() override;

  // The database opened: its record size, whole records and partial tail.
  void opened(std::size_t record_size, std::int64_t records, std::int64_t partial_bytes);
  void repaired(const RepairNote& note) override;
  void erased(const ErasedNote& note) override;

  // The end of a run that went through: the counts, then the summary under
  // its name. A warning on `console` if it could not be written.
  void finish(TextFile& console, const RunCounts& counts);
  // The end of a run that stopped with `stop`, followed on the console by
  // the warning `warning` (its lines, the first one the warning's text
  // without "*** WARNING: "), if any.
  void stopped(TextFile& console, const Stop& stop, const std::vector<std::string>& warning);

 private:
  SummaryFile(Platform& platform, std::string name, std::string temp, std::unique_ptr<RecordFile> file);
  void add(std::string_view lines);
  void write_out();
  void put_in_place(TextFile& console, int exit_code);

  Platform& platform_;
  std::string name_, temp_;
  std::unique_ptr<RecordFile> file_;  // of one-byte records
  std::string pending_;               // lines not yet handed to the file
  std::int64_t written_ = 0;          // bytes handed to the file
  std::int64_t kept_on_stop_ = 0;     // the bytes a stop keeps
  std::string failure_;               // why the summary cannot be written, once it cannot
  bool done_ = false;
};

}  // namespace quivant
