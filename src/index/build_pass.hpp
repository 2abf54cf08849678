#pragma once
// The index build pass: reads every record of the database in file order,
// cleans both home fields (rewriting a record in place, CHANGED "I", when the
// cleaning changed it), and builds the index TOP.

namespace quivant {

struct RunState;

// Expects SRC open and COUNT = its records; leaves TOP complete and DELETED
// true if a record got the rejected-record mark.
void build_index(RunState& state);

}  // namespace quivant
