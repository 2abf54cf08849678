#pragma once
// The journal of the erased records, <base>.JNL. A run appends the records
// it erases to <base>.DEL before the database is replaced; a run killed in
// between (SIGKILL, the OOM killer, a power cut) leaves them in both, and
// the next run would append them again. So before the first record is
// appended, the run writes down, durably, what proves which files it worked
// on: the database by its name within its directory (the journal lies
// beside it, so that any spelling of the path, a mount elsewhere or a bind
// mount finds it), the database's size, and .DEL's length with a checksum
// of its last whole records and its bytes after them. Once the database's
// records are final and on disk, and before anything is renamed, the
// checksum of those records is added. A run that finds the journal sets
// .DEL back only where the database's name still holds that database,
// proven by its contents: the identity of a file (which some mounts give
// afresh at every mount) never decides.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/record_checksum.hpp"
#include "support/stops.hpp"

namespace quivant {

inline std::string journal_name(const std::string& S) { return S + ".JNL"; }

// The last component of `path`: what follows its last "/", "\" or ":"
// (the separators of the base name).
std::string name_in_directory(const std::string& path);

struct Journal {
  std::string database;             // its name within the journal's directory
  std::size_t record_size = 0;      // of the database and .DEL
  std::int64_t database_bytes = 0;  // the database's size
  // The checksum of the database's whole records (RecordChecksum), once
  // they are final and on disk: before the renames. Until then the
  // replacement has not begun.
  std::optional<std::uint64_t> database_sum;
  std::int64_t erased_bytes = 0;      // .DEL's length before the run
  std::uint64_t erased_tail_sum = 0;  // the checksum of its last whole records before the run (erased_tail_start)
  std::vector<std::uint8_t> stray;    // its bytes after its last whole record, which the first record appended overwrites
};

// How many of .DEL's last whole records the journal's checksum covers.
inline constexpr std::int64_t ERASED_TAIL_RECORDS = 2;
// Where those records begin in a .DEL of `bytes` bytes, `stray` of them
// after its last whole record.
std::int64_t erased_tail_start(std::int64_t bytes, std::size_t stray, std::size_t record_size);

// Writes `journal` to `name` (created, never over anything, with `owner`'s
// owner and permission bits less those that let anyone else write it), and
// makes it and its directory durable, before anything is appended to .DEL.
// A name already taken is error 6 with the lines of journal_in_the_way; a
// journal that cannot be created error 6 with the system's reason. A failed
// write, sync or directory sync is error 101 with the reason, the journal
// removed again.
void write_journal(Platform& platform, const std::string& name, const Journal& journal, const FileOwner& owner);

// Adds the checksum of the database's final records `records` to the journal
// `journal` written to `name`, durably: before anything is renamed. The
// journal must still hold what the run wrote. Otherwise, or on a failed
// write, error 101 naming it.
void seal_journal(Platform& platform, const std::string& name, const Journal& journal, const RecordChecksum& records);

// The journal under `name`; nothing when there is none or it cannot be read
// as one (another version's, damaged, or larger than any journal).
std::optional<Journal> read_journal(Platform& platform, const std::string& name);

// Sets .DEL `erased` back to the length the journal gives, with its stray
// bytes, durably. Empty, or the system's reason why that could not be done.
std::string restore_erased(Platform& platform, const std::string& erased, const Journal& journal);

// What a run does with a journal S + ".JNL" it finds, once it holds the
// locks of the database `database` and of S + ".$$$". A journal it may act
// on is a regular file, owned by this process's user or by the database's
// owner (`database_owner`), that no one may write who may not write the
// database (on most file systems: no one else); one that cannot be
// read as a journal proves nothing. The journal of another database with
// the same base name (wp.old beside wp.sys) is settled first, under that
// database's lock, against it. Where .DEL has grown since and is still the
// file the journal describes, it is set back as it was when the database's
// name still holds the journal's database (by its size and, once the
// journal has it, the checksum of its records); where the newest backup
// holds it instead, the replacement happened and .DEL is kept; where
// neither can be proven, .DEL is kept with a warning naming both files.
// Every case but the first keeps .DEL; the journal then goes, with a
// warning on `console`. A take-back that fails is error 101 (the journal
// stays for the next run).
//
// Returns the stop that a run with records to erase meets, before it opens
// .DEL: error 6 for a journal it may not act on (left as it is, with .DEL),
// error 9 where another database's lock is held by another run.
std::optional<Stop> settle_journal(Platform& platform, const std::string& S, const std::string& database,
                                   const FileOwner& database_owner, TextFile& console);

// The lines of error 6 for a journal `status` under `name` that the run may
// not act on: its name, whose it is, and, where it is not a regular file or
// others than those who may write the database (`database_owner`'s) may
// write it, that.
std::vector<std::string> journal_in_the_way(Platform& platform, const std::string& name, const NameStatus& status,
                                            const FileOwner& database_owner);

}  // namespace quivant
