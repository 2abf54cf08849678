#include "driver/command_line.hpp"

#include "support/local.hpp"
#include "support/text_output.hpp"

namespace quivant {
namespace {

bool is_switch(const std::string& s) {
  return !s.empty() && s[0] == '/' && s.find('/', 1) == std::string::npos;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& parameters) {
  CommandLine cl;
  const std::size_t count = parameters.empty() ? 0 : parameters.size() - 1;
  cl.PARMNO = 1;
  cl.S = count >= 1 ? parameters[1] : std::string();
  cl.VALID_1 = count == 0;
  while (is_switch(cl.S)) {
    // "/" alone has no letter and is skipped like an unknown switch.
    const char letter = cl.S.size() > 1 ? UPCASE(cl.S[1]) : '\0';
    if (letter == 'H' || letter == 'L' || letter == 'X') {
      if (cl.S.size() == 2) {
        (letter == 'H' ? cl.HROUTE : letter == 'L' ? cl.LISTING : cl.INDEXING) = true;
      } else {
        cl.VALID_1 = true;
      }
    }
    ++cl.PARMNO;
    if (cl.PARMNO <= count) {
      cl.S = parameters[cl.PARMNO];
    } else {
      cl.S.assign(1, '*');
      cl.VALID_1 = true;
    }
  }
  return cl;
}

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
  };
  for (const auto line : lines) say_line(console, line);
  say_line(console, cat({"There is sufficient conventional memory to sort ", NUMBER(capacity), " records."}));
}

}  // namespace quivant
