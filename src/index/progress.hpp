#pragma once
// The progress row shared by the three passes: "." at every 20th count, ":"
// at every 100th, "|" at every 500th, and "| " with the count in 5 columns and
// a line end at every 1000th. Each mark is flushed to the console at once.

#include <cstdint>

#include "platform/platform.hpp"

namespace quivant {

class Progress {
 public:
  // `continuation_indent` blanks start the line after a thousand mark (7 in
  // the grouped rows of the transfer pass with the prefix index, else 0).
  explicit Progress(TextFile& console, unsigned continuation_indent = 0)
      : console_(console), indent_(continuation_indent) {}

  // The mark for the counter value `n` just reached (n >= 1), possibly none.
  void step(std::int64_t n);

 private:
  TextFile& console_;
  unsigned indent_;
};

// Closing of a pass's row: a blank, `n` and a line end.
void close_progress(TextFile& console, std::int64_t n);

}  // namespace quivant
