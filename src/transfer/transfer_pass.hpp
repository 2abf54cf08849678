#pragma once
// The sorted transfer pass: walks the index in list order, reads each record
// by number, normalises it, and writes it to the new database (kept) or the
// erased-records file, with its listing row, prefix count and HROUTE line.

namespace quivant {

struct RunState;

// Leaves the console row open (the driver closes it with COUNT), the prefix
// counting's last page for the driver, and the index released.
void transfer_records(RunState& state);

// Kept: in buckets 0..39 and VALID.
bool is_kept(unsigned bucket, bool valid);

}  // namespace quivant
