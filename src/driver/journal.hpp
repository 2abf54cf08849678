#pragma once
// The journal of the erased records, <base>.JNL. A run appends the records
// it erases to <base>.DEL before the database is replaced; a run killed in
// between (SIGKILL, the OOM killer, a power cut) leaves them in both, and
// the next run would append them again. So before the first record is
// appended, the run writes down what .DEL was, durably; a run that finds
// such a journal sets .DEL back as it was, unless the replacement happened.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

inline std::string journal_name(const std::string& S) { return S + ".JNL"; }

struct Journal {
  std::string database;             // the path the run works on
  FileId database_id;               // which file it was
  FileId erased_id;                 // which file .DEL was
  std::int64_t erased_bytes = 0;    // .DEL's length before the run
  std::vector<std::uint8_t> stray;  // its bytes after its last whole record, which the first record appended overwrites
};

// Writes `journal` to `name` and makes it and its directory durable, before
// anything is appended to .DEL. A name that is a link, FIFO or device, or a
// journal that cannot be created, is error 6; a failed write error 101.
void write_journal(Platform& platform, const std::string& name, const Journal& journal, const FileOwner& owner);

// The journal under `name`; nothing when there is none or it cannot be read
// as one.
std::optional<Journal> read_journal(Platform& platform, const std::string& name);

// Sets .DEL `erased` back to the length the journal gives, with its stray
// bytes, durably. Empty, or the system's reason why that could not be done.
std::string restore_erased(Platform& platform, const std::string& erased, const Journal& journal);

// What a run does with a journal it finds, once it holds the locks of the
// database (`database`, `lock`) and of S + ".$$$": one of another database
// (same base name, say wp.old) is left alone; where the database is still
// the file it names and .DEL the same file, grown since, .DEL is set back
// as it was; otherwise (the replacement happened, or .DEL was moved away)
// .DEL is kept. Either way the journal goes, with a warning on `console`.
// A journal's name that is not a regular file is error 6.
void recover_from_journal(Platform& platform, const std::string& S, const std::string& database,
                          const FileLock& lock, TextFile& console);

}  // namespace quivant
