/*
 * Chooses a count's progress mark by testing divisors that each divide the next, so the first
 * failed test decides.
 */
#include "index/progress.hpp"

#include <string>

#include "support/text_routines.hpp"
#include "support/text_output.hpp"

namespace quivant {

void Progress::step(std::int64_t n) {
  if (n % 20 != 0) return;
  if (n % 100 != 0) {
    say(console_, ".");
  } else if (n % 500 != 0) {
    say(console_, ":");
  } else if (n % 1000 != 0) {
    say(console_, "|");
  } else {
    std::string mark = cat({"| ", right_aligned(n, 5)});
    mark += CRLF;
    // Added after the line end, so the blanks shift the next row's marks.
    mark.append(indent_, ' ');
    say(console_, mark);
  }
  (void)console_.flush();
}

void close_progress(TextFile& console, std::int64_t n) {
  say_line(console, cat({" ", NUMBER(n)}));
  (void)console.flush();
}

}  // namespace quivant
