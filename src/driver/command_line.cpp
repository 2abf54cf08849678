/*
 * Turns the parameter list into a CommandLine and prints the help text. The scan takes switches
 * and options one at a time and stops at the first parameter that is neither, which becomes the
 * file specification; what follows it is not read. Mistakes are recorded in flags rather than
 * reported here, so the caller has to look at usable, bad_record_size, bad_summary and option
 * before it acts on the rest.
 */
#include "driver/command_line.hpp"

#include "support/text_output.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

bool is_switch(const std::string& s) {
  // The search starts at 1 to pass over the leading slash: "/H" is a switch, "/data/wp.sys" is
  // not.
  return !s.empty() && s[0] == '/' && s.find('/', 1) == std::string::npos;
}

constexpr std::string_view kRecordSizeOption = "--record-size";

// Matching the prefix alone keeps a malformed "--record-size=7" from being taken for the file
// specification.
bool is_record_size_option(const std::string& s) { return s.starts_with(kRecordSizeOption); }

constexpr std::string_view kSummaryOption = "--summary";

bool is_summary_option(const std::string& s) { return s.starts_with(kSummaryOption); }

constexpr std::string_view kDryRunOption = "--dry-run";

GnuOption gnu_option(const std::string& s) {
  if (s == "--help" || s == "-h") return GnuOption::help;
  if (s == "--version") return GnuOption::version;
  return GnuOption::none;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& parameters) {
  CommandLine cl;
  // Parameter 0 is not counted; the test for empty keeps the unsigned subtraction from wrapping.
  const std::size_t count = parameters.empty() ? 0 : parameters.size() - 1;
  cl.PARMNO = 1;
  std::string S = count >= 1 ? parameters[1] : std::string();
  cl.usable = count != 0;
  while (is_switch(S) || gnu_option(S) != GnuOption::none || is_record_size_option(S) || is_summary_option(S) ||
         S == kDryRunOption) {
    if (const GnuOption option = gnu_option(S); option != GnuOption::none) {
      if (cl.option == GnuOption::none) cl.option = option;
    } else if (is_record_size_option(S)) {
      if (S == "--record-size=194") {
        cl.record_size = 194;
      } else if (S == "--record-size=202") {
        cl.record_size = 202;
      } else {
        // An earlier valid size stays in record_size, and a later valid one does not clear this
        // flag.
        cl.bad_record_size = true;
      }
    } else if (S == kDryRunOption) {
      cl.dry_run = true;
    } else if (is_summary_option(S)) {
      // "--summary" has 9 characters, so a value needs at least 11: "--summary=" with its 10 is
      // refused, "--summary=a" gives "a".
      if (S.size() > kSummaryOption.size() + 1 && S[kSummaryOption.size()] == '=') {
        cl.summary = S.substr(kSummaryOption.size() + 1);
      } else {
        cl.bad_summary = true;
      }
    } else {
      // "/" alone has no letter and is skipped like an unknown switch.
      const char letter = S.size() > 1 ? UPCASE(S[1]) : '\0';
      if (letter == 'H' || letter == 'L' || letter == 'X') {
        // "/h" sets its flag, "/HX" makes the line unusable, and "/Q9" is passed over.
        if (S.size() == 2) {
          (letter == 'H' ? cl.HROUTE : letter == 'L' ? cl.LISTING : cl.INDEXING) = true;
        } else {
          cl.usable = false;
        }
      }
    }
    ++cl.PARMNO;
    if (cl.PARMNO <= count) {
      S = parameters[cl.PARMNO];
    } else {
      // The switches ran out of parameters: "*", which names no database,
      // stands for the missing file specification, and the help follows.
      S.assign(1, '*');
      // "*" matches no test of the loop, so the scan ends here: "/H /L" leaves PARMNO at 3, one
      // past the last parameter.
      cl.usable = false;
    }
  }
  // "--version" alone also ends unusable, for want of a file specification, so option tells the
  // two apart.
  if (cl.option == GnuOption::help) cl.usable = false;
  cl.filespec = S;
  return cl;
}

// The help text names HROUTE.SYS, as it always has, although the file
// written is HROUTE.FBB: the text stays word for word as sysops know it.
void HELP(TextFile& console, std::int32_t capacity) {
  static constexpr std::string_view lines[] = {
      "Syntax:  QUIVANT [/H] [/L] [/X] filespec",
      "",
      "  where  /H        produces an HROUTE.SYS file,",
      "         /L        produces a listing file,",
      "         /X        produces a prefix index,",
      "    and  filespec  is the specification for the FBB White Pages database file",
      "",
      "This program sorts the entries within the WP database into alphanumeric order",
      "and can produce an index to the prefixes which occur within the database that",
      "states how many times each prefix occurs,  and a listing of the records found",
      "in the database.  Note that neither the listing file,  WP.LST, nor the prefix",
      "file, WP.IDX, will be produced unless specifically requested.",
      "",
      "With --dry-run before the filespec it does the whole run and writes those files",
      "and HROUTE.SYS, but changes nothing of the database: a trial run.",
      "",
  };
  for (const auto line : lines) say_line(console, line);
  // The capacity is known only at run time, so this sentence stands outside the fixed table.
  say_line(console, cat({"There is sufficient conventional memory to sort ", NUMBER(capacity), " records."}));
}

}  // namespace quivant
