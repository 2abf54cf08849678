#pragma once
// The home BBS field check: each record whose index entry is not VALID gets
// the two home fields of its home BBS's record when that record is VALID,
// is rewritten in place with CHANGED "I", and becomes VALID.

namespace quivant {

struct RunState;

// Walks buckets 0..39 in list order; COUNT ends as the number of non-empty
// buckets; DELETED becomes true when a record stays unrepaired.
void check_home_bbs(RunState& state);

}  // namespace quivant
