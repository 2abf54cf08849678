#include "driver/journal.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "driver/work_files.hpp"
#include "support/record_layout.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

constexpr std::string_view kHeading = "QUIVANT JOURNAL 2";
constexpr char kDigits[] = "0123456789ABCDEF";
// A journal is a few hundred bytes: anything much larger is none.
constexpr std::int64_t kLargestJournal = 4096;
// Records read at a time when a database is proven.
constexpr std::int64_t kProofChunk = 4096;

// Names and bytes go in hex: a name may hold any byte but NUL.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
std::string hex(std::string_view text) {
  return hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::string hex64(std::uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

template <typename Number>
std::optional<Number> number_of(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The seal of a journal's text: a torn or damaged journal does not match it.
std::uint64_t seal_of(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// The journal as it is written before the first erased record: its first
// part, sealed.
std::string first_part(const Journal& j) {
  std::string text = cat({kHeading, "\n"});
  text += cat({"database ", hex(j.database), "\n"});
  text += cat({"record-size ", std::to_string(j.record_size), "\n"});
  text += cat({"database-length ", std::to_string(j.database_bytes), "\n"});
  text += cat({"erased-length ", std::to_string(j.erased_bytes), "\n"});
  text += cat({"erased-tail ", hex64(j.erased_tail_sum), "\n"});
  text += cat({"stray ", hex(j.stray), "\n"});
  text += cat({"sealed ", hex64(seal_of(text)), "\n"});
  return text;
}

// What sealing adds, after `first`: the checksum of the database's records,
// sealed with all that comes before.
std::string second_part(const std::string& first, std::uint64_t database_sum) {
  const std::string line = cat({"database-records ", hex64(database_sum), "\n"});
  return line + cat({"sealed ", hex64(seal_of(first + line)), "\n"});
}

// The line `text` holds from `at`, without its "\n", if it is "WORD value".
std::optional<std::string_view> field(std::string_view text, std::size_t& at, std::string_view word) {
  const auto end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  if (!line.starts_with(word) || line.size() < word.size() + 1 || line[word.size()] != ' ') return std::nullopt;
  at = end + 1;
  return line.substr(word.size() + 1);
}

bool is_name_in_directory(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<Journal> parse(std::string_view text) {
  std::size_t at = 0;
  if (!text.starts_with(cat({kHeading, "\n"}))) return std::nullopt;
  at = kHeading.size() + 1;
  Journal j;
  const auto database = field(text, at, "database");
  const auto record_size = field(text, at, "record-size");
  const auto database_bytes = field(text, at, "database-length");
  const auto erased_bytes = field(text, at, "erased-length");
  const auto tail = field(text, at, "erased-tail");
  const auto stray = field(text, at, "stray");
  const std::size_t sealed_from = at;
  const auto seal = field(text, at, "sealed");
  if (!database || !record_size || !database_bytes || !erased_bytes || !tail || !stray || !seal) return std::nullopt;
  if (number_of<std::uint64_t>(*seal, 16) != seal_of(text.substr(0, sealed_from))) return std::nullopt;

  const auto name = unhex(*database);
  const auto size = number_of<std::size_t>(*record_size);
  const auto db_bytes = number_of<std::int64_t>(*database_bytes);
  const auto del_bytes = number_of<std::int64_t>(*erased_bytes);
  const auto tail_sum = number_of<std::uint64_t>(*tail, 16);
  const auto stray_bytes = unhex(*stray);
  if (!name || !size || !is_record_size(*size) || !db_bytes || *db_bytes < 0 || !del_bytes || *del_bytes < 0 ||
      !tail_sum || !stray_bytes)
    return std::nullopt;
  // Stray bytes are fewer than a record, and part of .DEL's length: more
  // than that, and the journal cannot say what .DEL was.
  if (stray_bytes->size() >= *size || static_cast<std::int64_t>(stray_bytes->size()) > *del_bytes ||
      (*del_bytes - static_cast<std::int64_t>(stray_bytes->size())) % static_cast<std::int64_t>(*size) != 0)
    return std::nullopt;
  j.database.assign(name->begin(), name->end());
  if (!is_name_in_directory(j.database)) return std::nullopt;
  j.record_size = *size;
  j.database_bytes = *db_bytes;
  j.erased_bytes = *del_bytes;
  j.erased_tail_sum = *tail_sum;
  j.stray = *stray_bytes;

  // The second part counts only whole and sealed: a torn one was never
  // synced, and nothing is renamed before it is.
  std::size_t rest = at;
  const auto records = field(text, rest, "database-records");
  const std::size_t resealed_from = rest;
  const auto reseal = records ? field(text, rest, "sealed") : std::nullopt;
  if (records && reseal && rest == text.size() &&
      number_of<std::uint64_t>(*reseal, 16) == seal_of(text.substr(0, resealed_from))) {
    j.database_sum = number_of<std::uint64_t>(*records, 16);
  }
  return j;
}

void warn(TextFile& console, std::string_view what, std::initializer_list<std::string> names) {
  say_line(console, cat({"*** WARNING: ", what}));
  for (const std::string& name : names) say_line(console, std::string(13, ' ') + shown(name));
}

// Only this run's user, or the database's owner, may have written a journal
// the run acts on, and no one else may write it since: none but those who
// may write the database itself. (A FAT or exFAT mount gives every file the
// same permission bits, whatever the run asked for: there the journal is
// as writable as the database, and by no one else.)
bool may_act_on(const NameStatus& status, std::uint32_t self, const FileOwner& database) {
  if (status.kind != FileKind::regular || (status.owner.uid != self && status.owner.uid != database.uid)) return false;
  const bool others = (status.owner.mode & 002) != 0, group = (status.owner.mode & 020) != 0;
  return (!others || (database.mode & 002) != 0) && (!group || ((database.mode & 020) != 0 && status.owner.gid == database.gid));
}

// Removes a journal the run created itself but could not make durable:
// nothing was appended while it stood.
[[noreturn]] void drop_and_stop(Platform& platform, const std::string& name, std::unique_ptr<RecordFile>& file,
                                const std::string& reason) {
  file.reset();
  (void)platform.erase(name);
  std::string ignored;
  (void)platform.sync_directory(name, ignored);
  stop_write_error(name, reason);
}

// Whether `name` holds the journal's database: a regular file of its size
// whose whole records, where the journal has their checksum, give it.
bool holds_database(Platform& platform, const std::string& name, const Journal& j) {
  Opened<RecordFile> opened = platform.open_records_readonly(name, j.record_size);
  if (!opened) return false;
  RecordFile& file = *opened.file;
  if (file.byte_size() != j.database_bytes) return false;
  if (!j.database_sum) return true;
  const std::int64_t records = j.database_bytes / static_cast<std::int64_t>(j.record_size);
  RecordChecksum sum;
  std::vector<std::uint8_t> buffer;
  for (std::int64_t first = 0; first < records; first += kProofChunk) {
    const std::int64_t n = std::min(kProofChunk, records - first);
    buffer.resize(static_cast<std::size_t>(n) * j.record_size);
    std::string reason;
    if (!file.read_at(first, buffer, reason)) return false;
    sum.add_stored(first, buffer, j.record_size);
  }
  return sum.value() == *j.database_sum && file.byte_size() == j.database_bytes;
}

enum class ErasedNow {
  as_before,  // as the journal says it was: nothing to take back
  grown,      // the file the journal describes, other than it was after its whole records
  other,      // shorter, gone, or not the file the journal describes
};

ErasedNow erased_now(Platform& platform, const std::string& name, const Journal& j) {
  Opened<RecordFile> opened = platform.open_records_readonly(name, 1);
  if (!opened) return ErasedNow::other;
  RecordFile& file = *opened.file;
  const std::int64_t now = file.byte_size();
  const std::int64_t whole = j.erased_bytes - static_cast<std::int64_t>(j.stray.size());
  // Shorter than its whole records were, it is not the file the journal
  // describes. (Short of its stray bytes only, it is one whose take-back
  // was interrupted between the cut and the stray bytes.)
  if (now < whole) return ErasedNow::other;
  const std::int64_t from = erased_tail_start(j.erased_bytes, j.stray.size(), j.record_size);
  const std::int64_t to = now == j.erased_bytes ? j.erased_bytes : whole;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(to - from));
  std::string reason;
  if (!tail.empty() && !file.read_at(from, tail, reason)) return ErasedNow::other;
  const auto records = std::span<const std::uint8_t>(tail).first(static_cast<std::size_t>(whole - from));
  RecordChecksum sum;
  sum.add_stored(from / static_cast<std::int64_t>(j.record_size), records, j.record_size);
  if (sum.value() != j.erased_tail_sum) return ErasedNow::other;
  if (now != j.erased_bytes) return ErasedNow::grown;
  // A record appended over the stray bytes may have reached the disk in
  // part only, the length unchanged.
  const bool stray_kept =
      std::equal(j.stray.begin(), j.stray.end(), tail.begin() + static_cast<std::ptrdiff_t>(whole - from));
  return stray_kept ? ErasedNow::as_before : ErasedNow::grown;
}

// The journal `name`, `j`, against the database `database` it names, which
// the run holds locked.
void settle(Platform& platform, const std::string& name, const Journal& j, const std::string& S,
            const std::string& database, TextFile& console) {
  static constexpr std::string_view kRemoved =
      "Removed the journal of an interrupted run; the erased records file is kept as it is.";
  const std::string erased = S + ".DEL";
  if (erased_now(platform, erased, j) != ErasedNow::grown) {
    warn(console, kRemoved, {name});
  } else if (holds_database(platform, database, j)) {
    const std::string failure = restore_erased(platform, erased, j);
    if (!failure.empty()) stop_write_error(erased, failure);  // the journal stays, for the next run
    warn(console, "Took back what an interrupted run had added to the erased records file.", {erased});
  } else if (j.database_sum && holds_database(platform, S + ".W00", j)) {
    // The old database is the newest backup: the replacement happened, and
    // the records in .DEL are the database's no more.
    warn(console, kRemoved, {name});
  } else {
    warn(console,
         "Can't tell whether an interrupted run replaced the database; the erased records file is kept as it is.",
         {database, erased});
  }
  (void)platform.erase(name);
}

// Names that differ only in case are one where the database's directory
// folds case.
bool same_name_here(Platform& platform, const std::string& database, std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() != b.size() || !(platform.names_fold_case() || platform.stored_spelling(database).has_value()))
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UPCASE(a[i]) != UPCASE(b[i])) return false;
  return true;
}

// A name within a directory without its extension, as the base name is
// made: "wp.old" of "wp.old.sys".
std::string base_of(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The journal under `name`, and which file it was read from.
std::optional<Journal> read_journal_file(Platform& platform, const std::string& name, FileId* id) {
  Opened<RecordFile> opened = platform.open_records_readonly(name, 1);
  if (!opened) return std::nullopt;
  RecordFile& file = *opened.file;
  if (id) *id = file.id();
  const std::int64_t bytes = file.byte_size();
  if (bytes <= 0 || bytes > kLargestJournal) return std::nullopt;
  std::vector<std::uint8_t> text(static_cast<std::size_t>(bytes));
  std::string reason;
  if (!file.read_at(0, text, reason)) return std::nullopt;
  return parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace

std::string name_in_directory(const std::string& path) {
  const auto at = path.find_last_of("/\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::int64_t erased_tail_start(std::int64_t bytes, std::size_t stray, std::size_t record_size) {
  const std::int64_t whole = bytes - static_cast<std::int64_t>(stray);
  return std::max<std::int64_t>(0, whole - ERASED_TAIL_RECORDS * static_cast<std::int64_t>(record_size));
}

std::vector<std::string> journal_in_the_way(Platform& platform, const std::string& name, const NameStatus& status,
                                            const FileOwner& database_owner) {
  std::vector<std::string> lines = {name, cat({"A journal of user ", platform.user_name(status.owner.uid),
                                               " is in the way."})};
  if (status.kind != FileKind::regular) {
    lines.emplace_back("It is not a regular file.");
  } else if (status.owner.uid == platform.effective_user() || status.owner.uid == database_owner.uid) {
    lines.emplace_back("Users who may not write the database may write it.");
  }
  return lines;
}

void write_journal(Platform& platform, const std::string& name, const Journal& journal, const FileOwner& owner) {
  const FileOwner own{owner.uid, owner.gid, owner.mode & 0644};
  Opened<RecordFile> created = platform.create_records(name, 1, own, true);
  if (!created) {
    const NameStatus status = platform.name_status(name);
    if (status.kind != FileKind::none)
      stop(Error::cant_create_erased, journal_in_the_way(platform, name, status, owner));
    stop_naming(Error::cant_create_erased, name, created.error.reason);
  }
  const std::string text = first_part(journal);
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string reason;
  if (!created.file->write_at(0, bytes, reason)) drop_and_stop(platform, name, created.file, reason);
  if (!created.file->sync() || !created.file->close()) {
    reason = created.file->last_error();
    drop_and_stop(platform, name, created.file, reason);
  }
  created.file.reset();
  if (!platform.sync_directory(name, reason)) drop_and_stop(platform, name, created.file, reason);
}

void seal_journal(Platform& platform, const std::string& name, const Journal& journal, const RecordChecksum& records) {
  const std::string first = first_part(journal);
  const std::string second = second_part(first, records.value());
  Opened<RecordFile> opened = platform.open_records(name, 1);
  if (!opened) stop_write_error(name, opened.error.not_regular ? "not a regular file" : opened.error.reason);
  RecordFile& file = *opened.file;
  const auto as_bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  std::string reason;
  bool same = false;
  if (file.byte_size() != static_cast<std::int64_t>(first.size()) || !file.holds(0, as_bytes(first), same, reason) ||
      !same)
    stop_write_error(name, reason.empty() ? "It is no longer the journal this run wrote." : reason);
  if (!file.write_at(static_cast<std::int64_t>(first.size()), as_bytes(second), reason))
    stop_write_error(name, reason);
  if (!file.sync() || !file.close()) stop_write_error(name, file.last_error());
}

std::optional<Journal> read_journal(Platform& platform, const std::string& name) {
  return read_journal_file(platform, name, nullptr);
}

std::string restore_erased(Platform& platform, const std::string& erased, const Journal& journal) {
  Opened<RecordFile> opened = platform.open_records(erased, 1);
  if (!opened) return opened.error.reason.empty() ? "not a regular file" : opened.error.reason;
  RecordFile& file = *opened.file;
  // Where the stray bytes begin: with 1000 bytes recorded and 30 stray, the file is cut to 970 and
  // the 30 are written back there, giving 1000 again.
  const auto whole = journal.erased_bytes - static_cast<std::int64_t>(journal.stray.size());
  std::string reason;
  // Cut first, durably, then the stray bytes: a crash in between leaves
  // .DEL shorter by those bytes, never longer than it was.
  if (!file.truncate(whole) || !file.sync()) reason = file.last_error();
  if (reason.empty() && !file.write_at(whole, journal.stray, reason) && reason.empty()) reason = file.last_error();
  if (reason.empty() && !file.sync()) reason = file.last_error();
  // The file is closed even after a failure, but the first reason is the one returned.
  if (!file.close() && reason.empty()) reason = file.last_error();
  return reason;
}

std::optional<Stop> settle_journal(Platform& platform, const std::string& S, const std::string& database,
                                   const FileOwner& database_owner, TextFile& console) {
  const std::string name = journal_name(S);
  const NameStatus status = platform.name_status(name);
  if (status.kind == FileKind::none) return std::nullopt;
  if (!may_act_on(status, platform.effective_user(), database_owner))
    return Stop{Error::cant_create_erased, journal_in_the_way(platform, name, status, database_owner)};

  FileId read_from;
  const std::optional<Journal> journal = read_journal_file(platform, name, &read_from);
  const std::string ours = name_in_directory(database);
  // The file read must be the one whose owner was looked at, and it names
  // a database of its own base name.
  if (!journal || read_from != status.id || !same_name_here(platform, database, base_of(journal->database),
                                                             name_in_directory(S))) {
    warn(console, "Removed the journal of an interrupted run; the erased records file is kept as it is.", {name});
    (void)platform.erase(name);
    return std::nullopt;
  }
  const std::string directory = database.substr(0, database.size() - ours.size());
  const std::string named = directory + journal->database;
  if (same_name_here(platform, database, journal->database, ours) || platform.same_file(named, database)) {
    settle(platform, name, *journal, S, database, console);
    return std::nullopt;
  }
  // Another database of the same base name (wp.old beside wp.sys): it is
  // settled under that database's lock, as its own run would.
  const LockAttempt other = platform.lock_file(named);
  if (other.busy) return Stop{Error::database_in_use, {named, "held by another run"}};
  // Its run may have been killed with .W00 a second name of it, which this
  // run's rotation would otherwise carry on as a backup.
  if (other.lock) remove_leftover_second_name(platform, named, console);
  settle(platform, name, *journal, S, named, console);
  return std::nullopt;
}

}  // namespace quivant
