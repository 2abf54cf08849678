#include "driver/work_files.hpp"

#include <vector>

#include "driver/discarded_records.hpp"
#include "driver/journal.hpp"
#include "driver/name_clash.hpp"
#include "driver/replacement.hpp"
#include "support/record_access.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"
#include "transfer/listing.hpp"

namespace quivant {
namespace {

// The bytes [from, to) of the file `name` (its last records and its partial
// last record); error 100 if they cannot be read.
std::vector<std::uint8_t> bytes_between(Platform& platform, const std::string& name, std::int64_t from,
                                        std::int64_t to) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to - from));
  if (out.empty()) return out;
  Opened<RecordFile> opened = platform.open_records_readonly(name, 1);
  std::string reason;
  if (!opened || !opened.file->read_at(from, out, reason)) stop_read_error(name, reason);
  return out;
}

// A name that is a link, a FIFO, a device or a socket.
const OpenError kNotRegular{{}, true, false};

// The stop for a work file that could not be made: its name (unless its
// message names it, `named` false), and the system's reason unless the name
// was refused for not being a regular file.
[[noreturn]] void cannot_create(Error error, const std::string& name, const OpenError& why, bool named = true) {
  std::vector<std::string> lines;
  if (named) lines.push_back(name);
  if (!why.not_regular && !why.reason.empty()) lines.push_back(why.reason);
  stop(error, std::move(lines));
}

// A text work file: a regular file (emptied), or a new one.
std::unique_ptr<TextFile> create_text_work_file(Platform& platform, Error error, const std::string& name,
                                                const FileOwner& owner, bool named = true) {
  if (platform.file_kind(name) == FileKind::other) cannot_create(error, name, kNotRegular, named);
  Opened<TextFile> opened = platform.create_text(name, owner);
  if (!opened) cannot_create(error, name, opened.error, named);
  return std::move(opened.file);
}

// The new database: always a file of its own, made by this run and locked
// from the start, so that no run can take it over half written.
void create_new_database(Platform& platform, const std::string& target, std::size_t record_size,
                         const FileOwner& owner, WorkFiles& work) {
  switch (platform.file_kind(target)) {
    case FileKind::directory: {
      // Stays error 2, with the system's own words for it.
      const Opened<RecordFile> refused = platform.create_records(target, record_size, owner, false);
      cannot_create(Error::cant_create_target, target, refused.error);
    }
    case FileKind::regular: {
      // Another run's new database (of a database with the same base name)
      // is locked; one that cannot even be looked at is not ours to remove.
      const LockAttempt other = platform.lock_file(target);
      if (other.busy) stop(Error::database_in_use, {target});
      if (!other.lock) cannot_create(Error::cant_create_target, target, other.error);
    }
      [[fallthrough]];
    case FileKind::other:
      // Only the name goes: a link is never written through.
      (void)platform.erase(target);
      break;
    case FileKind::none:
      break;
  }
  Opened<RecordFile> created = platform.create_records(target, record_size, owner, true);
  if (!created) cannot_create(Error::cant_create_target, target, created.error);
  LockAttempt lock = platform.lock_file(target);
  if (lock.busy || (lock.lock && lock.lock->id() != created.file->id())) stop(Error::database_in_use, {target});
  if (!lock.lock) cannot_create(Error::cant_create_target, target, lock.error);
  work.new_database = std::move(created.file);
  work.new_database_lock = std::move(lock.lock);
}

}  // namespace

std::string base_name(std::string_view filespec) {
  const auto at = filespec.find_last_of(".:\\/");
  if (at != std::string_view::npos && filespec[at] == '.') return std::string(filespec.substr(0, at));
  return std::string(filespec);
}

void remove_leftover_second_name(Platform& platform, const std::string& database, TextFile& console) {
  const std::string second = base_name(database) + ".W00";
  if (same_name(folds_case(platform, database), second, database) ||
      platform.file_kind(second) != FileKind::regular || !platform.same_file(second, database))
    return;
  if (!platform.erase(second)) return;  // the clash check reports it
  say_line(console, "*** WARNING: Removed a second name of the database left by an interrupted run.");
  say_line(console, std::string(13, ' ') + shown(second));
}

WorkFiles create_work_files(Platform& platform, const CommandLine& cl, const std::string& database,
                            std::size_t record_size, const FileOwner& owner, std::string_view today) {
  WorkFiles work;
  work.S = base_name(database);
  refuse_clashing_names(platform, cl, database, work.S);
  if (cl.dry_run) {
    work.new_database = std::make_unique<DiscardedRecords>(work.S + ".$$$", record_size);
  } else {
    create_new_database(platform, work.S + ".$$$", record_size, owner, work);
  }
  if (cl.INDEXING) work.prefix_index = create_text_work_file(platform, Error::cant_create_index, work.S + ".IDX", owner);
  if (cl.LISTING) {
    work.listing = create_text_work_file(platform, Error::cant_create_listing, work.S + ".LST", owner);
    put(*work.listing, listing_heading(today));
  }
  // Its message names it: the reason, if any, is its second line. Another
  // run in the same directory may be writing it: it is locked before it is
  // emptied (made first if it is not there), as the new database is.
  if (cl.HROUTE) {
    const std::string name(HROUTE_FILE);
    if (platform.file_kind(name) == FileKind::none) (void)platform.create_records(name, 1, owner, true);
    if (platform.file_kind(name) == FileKind::regular) {
      LockAttempt lock = platform.lock_file(name);
      if (lock.busy) stop(Error::database_in_use, {name});
      work.hroute_lock = std::move(lock.lock);
    }
    work.hroute = create_text_work_file(platform, Error::cant_create_hroute, name, owner, false);
  }
  return work;
}

ErasedRecords open_erased_records(Platform& platform, const std::string& S, std::size_t record_size,
                                  const FileOwner& owner) {
  const std::string name = S + ".DEL";
  const FileKind kind = platform.file_kind(name);
  if (kind == FileKind::other) cannot_create(Error::cant_create_erased, name, kNotRegular);
  ErasedRecords erased;
  erased.name = name;
  Opened<RecordFile> opened = platform.open_records(name, record_size);
  if (opened) {
    erased.file = std::move(opened.file);
    RecordFile& killed = *erased.file;
    const std::int64_t bytes = killed.byte_size();
    if (bytes < 0) stop_read_error(name, killed.last_error());
    const std::int64_t records = bytes / static_cast<std::int64_t>(record_size);
    erased.records_before = records;
    erased.bytes_before = bytes;
    // Its last records and the bytes after them, in one read: what the
    // journal proves the file by, and what the first record appended
    // overwrites.
    const std::int64_t whole = records * static_cast<std::int64_t>(record_size);
    const std::int64_t from = erased_tail_start(bytes, static_cast<std::size_t>(bytes - whole), record_size);
    const std::vector<std::uint8_t> tail = bytes_between(platform, name, from, bytes);
    const auto split = tail.begin() + static_cast<std::ptrdiff_t>(whole - from);
    RecordChecksum sum;
    sum.add_stored(from / static_cast<std::int64_t>(record_size), std::span<const std::uint8_t>(tail.begin(), split),
                   record_size);
    erased.tail_sum = sum.value();
    erased.stray.assign(split, tail.end());
    // The file is positioned by reading whole records up to its end, as
    // the file type of the board's own tools is; the last two are enough
    // to prove that its end can be read (a failed read is error 100), and
    // a large file is not read through for it.
    if (records > 2) killed.seek(records - 2);
    WP_REC ENTRY;
    while (killed.position() < records) READWP(killed, CURRENT, ENTRY);
    return erased;
  }
  // An existing file that cannot be opened is never emptied: it holds the
  // records of earlier runs.
  if (kind == FileKind::regular) cannot_create(Error::cant_create_erased, name, opened.error);
  Opened<RecordFile> created = platform.create_records(name, record_size, owner, kind == FileKind::none);
  if (!created) cannot_create(Error::cant_create_erased, name, created.error);
  erased.file = std::move(created.file);
  return erased;
}

std::string take_back_erased_records(Platform& platform, ErasedRecords& erased, const std::string& journal) {
  if (!erased.file) return {};
  RecordFile& file = *erased.file;
  (void)file.flush();
  const bool appended = file.byte_size() != erased.bytes_before;
  (void)file.close();
  erased.file.reset();
  std::string failure;
  if (appended) {
    Journal as_before;
    as_before.erased_bytes = erased.bytes_before;
    as_before.stray = erased.stray;
    failure = restore_erased(platform, erased.name, as_before);
  }
  if (failure.empty() && erased.journaled) (void)platform.erase(journal);
  return failure;
}

void close_text_files(WorkFiles& work) {
  for (auto* text : {&work.listing, &work.prefix_index, &work.hroute}) {
    if (*text) close_or_stop(**text);
    text->reset();
  }
}

void close_files(Platform& platform, const std::string& database_name, std::unique_ptr<RecordFile>& database,
                 WorkFiles& work, ErasedRecords& erased, WorkerPool& pool) {
  close_text_files(work);
  // Nothing may be renamed before the new database, the erased records and
  // the corrected old database (the next backup generation) are on disk.
  // The disk writes the three at once; a failure is reported for the first
  // file of the three, as one sync after the other would find it.
  const std::string target = work.new_database->name();
  RecordFile* const durable[] = {work.new_database.get(), database.get(), erased.file.get()};
  pool.parallel_for(std::size(durable), [&durable](std::size_t i) {
    if (durable[i]) sync_or_stop(*durable[i]);
  });
  close_or_stop(*work.new_database);
  work.new_database.reset();
  close_or_stop(*database);
  database.reset();
  // The owner and permissions came with the creation; what the board's
  // users may need beyond them (an ACL, say) comes now.
  (void)platform.copy_extended_attributes(database_name, target);
}

}  // namespace quivant
