#pragma once
// The index build pass: reads every record of the database in file order,
// cleans both home fields (rewriting a record in place, CHANGED "I", when the
// cleaning changed it), and builds the index TOP.

#include <cstdint>

#include "index/wp_index.hpp"
#include "platform/platform.hpp"

namespace quivant {

// Reads records 0 .. records-1 of `database` and returns their complete
// index. Prints the pass's heading, progress row and count on `console`.
// A failed read or rewrite stops the run (errors 100, 101).
WpIndex build_index(RecordFile& database, std::int64_t records, TextFile& console);

}  // namespace quivant
