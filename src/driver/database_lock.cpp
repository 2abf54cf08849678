#include "driver/database_lock.hpp"

#include "driver/record_size_choice.hpp"
#include "support/stops.hpp"

#include <string>
#include <vector>

namespace quivant {
namespace {

[[noreturn]] void not_found(const std::string& filespec, const OpenError& error) {
  stop_naming(Error::database_not_found, filespec, error.not_regular ? "not a regular file" : error.reason);
}

// Another process's name as it may be printed: a control character of it
// could rewrite the console's line.
std::string printable(std::string line) {
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

}  // namespace

LockedDatabase lock_database(Platform& platform, const std::string& filespec, std::optional<std::size_t> given,
                             bool board_allowed) {
  const ResolvedName resolved = platform.resolve_links(filespec);
  if (!resolved.ok) stop_naming(Error::database_not_found, filespec, resolved.reason);
  LockedDatabase db;
  db.path = resolved.path;
  // Another run may replace the database between our open and our lock;
  // each round that finds the name moved on starts again on the new file.
  // A bound keeps a name that changes without end from holding the run.
  for (int round = 0; round < 100; ++round) {
    // Where the directory folds case, the spelling it stores is the one
    // name by which every run, however it was started, locks the same file:
    // a mount may give each spelling a file identity of its own.
    db.path = platform.stored_spelling(resolved.path).value_or(resolved.path);
    LockAttempt attempt = platform.lock_file(db.path);
    // Any user who may read the file may take its lock: the holder is named
    // where the system tells who it is.
    if (attempt.busy) {
      const LockHolder holder = platform.lock_holder(db.path);
      std::vector<std::string> lines = {db.path};
      if (holder.looked)
        lines.push_back(holder.process.empty() ? "held by a process this run cannot name"
                                               : "held by " + printable(holder.process));
      stop(Error::database_in_use, std::move(lines));
    }
    // A program that lets no one else even read the file has it open.
    if (attempt.error.in_use) stop(Error::database_open_elsewhere, {db.path});
    if (!attempt.lock) not_found(filespec, attempt.error);
    if (platform.file_id(db.path) != attempt.lock->id()) continue;

    if (const auto writer = platform.other_writer(*attempt.lock))
      stop(Error::database_open_elsewhere, {db.path, printable(*writer)});
    db.running_board.clear();
    if (const auto board = platform.running_board(*attempt.lock)) {
      std::vector<std::string> lines;
      for (const std::string* line : {&board->process, &board->reason})
        if (!line->empty()) lines.push_back(printable(*line));
      if (!board_allowed) {
        lines.insert(lines.begin(), db.path);
        stop(Error::database_open_elsewhere, std::move(lines));
      }
      db.running_board = std::move(lines);
    }
    // The record size is decided on a file opened for reading only: a size
    // the records refuse stops the run before anything is open for writing.
    Opened<RecordFile> reading = platform.open_records_readonly(db.path, UNSIZED_RECORDS);
    if (reading.error.in_use) stop(Error::database_open_elsewhere, {db.path});
    if (!reading) not_found(filespec, reading.error);
    if (reading.file->id() != attempt.lock->id()) continue;
    db.record_size = choose_record_size(*reading.file, given);
    reading.file.reset();
    Opened<RecordFile> opened = platform.open_records(db.path, db.record_size);
    if (opened.error.in_use) stop(Error::database_open_elsewhere, {db.path});
    if (!opened) not_found(filespec, opened.error);
    if (opened.file->id() != attempt.lock->id()) continue;

    db.owner = platform.owner_of(*attempt.lock);
    db.lock = std::move(attempt.lock);
    db.file = std::move(opened.file);
    return db;
  }
  stop(Error::database_in_use, {db.path});
}

}  // namespace quivant
