#pragma once
// One run per database, never under another writer: the database is opened
// for reading, locked, checked for writers, its record size decided, and
// only then opened for writing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

struct LockedDatabase {
  std::string path;                    // the name the run works on: the file specification, links followed,
                                       // in the spelling its directory stores where that folds case
  std::unique_ptr<FileLock> lock;      // held until the run ends
  std::unique_ptr<RecordFile> file;    // SRC, open for reading and writing, in records of record_size
  std::size_t record_size = 0;         // 194 or 202
  FileOwner owner;                     // what the run's new files are given
  std::vector<std::string> running_board;  // the lines naming a board found working on it, where that is
                                           // allowed (its process, the reason); empty for none
};

// Follows the file specification's links, opens the file it names for
// reading, takes its lock (error 9 if another run, or any process, has it,
// naming the holder where the platform tells), refuses a file that another
// program has open for writing or that a running board works on or could
// not be cleared of (error 10, with the platform's reason), and opens it for
// reading and writing. A name that another run replaced meanwhile is taken
// again, so the run works on the file that now has the name. Where the
// database's directory folds case, the run locks and works on the spelling
// that the directory stores, whatever the case it was typed in. Error 1
// names the file specification as typed, every other stop the path
// followed.
//
// With `board_allowed` (a trial run, which writes nothing) a running board
// is no stop: it is named in running_board.
LockedDatabase lock_database(Platform& platform, const std::string& filespec,
                             std::optional<std::size_t> given = std::nullopt, bool board_allowed = false);

}  // namespace quivant
