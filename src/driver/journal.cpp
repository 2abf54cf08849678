#include "driver/journal.hpp"

#include <charconv>
#include <sstream>

#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

constexpr std::string_view kHeading = "QUIVANT JOURNAL 1";
constexpr char kDigits[] = "0123456789ABCDEF";

// Names and bytes go in hex: a path may hold any byte but NUL.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

std::string text_of(const Journal& j) {
  std::ostringstream out;
  out << kHeading << "\n"
      << "database " << hex(j.database) << "\n"
      << "database-file " << j.database_id.device << " " << j.database_id.inode << "\n"
      << "erased-file " << j.erased_id.device << " " << j.erased_id.inode << "\n"
      << "erased-length " << j.erased_bytes << "\n"
      << "stray " << hex(std::string_view(reinterpret_cast<const char*>(j.stray.data()), j.stray.size())) << "\n";
  return out.str();
}

std::optional<Journal> parse(const std::string& text) {
  std::istringstream in(text);
  std::string line, word, database, stray;
  Journal j;
  if (!std::getline(in, line) || line != kHeading) return std::nullopt;
  if (!(in >> word >> database) || word != "database") return std::nullopt;
  if (!(in >> word >> j.database_id.device >> j.database_id.inode) || word != "database-file") return std::nullopt;
  if (!(in >> word >> j.erased_id.device >> j.erased_id.inode) || word != "erased-file") return std::nullopt;
  if (!(in >> word >> j.erased_bytes) || word != "erased-length" || j.erased_bytes < 0) return std::nullopt;
  if (!(in >> word) || word != "stray") return std::nullopt;
  std::getline(in, stray);
  if (!stray.empty() && stray.front() == ' ') stray.erase(0, 1);
  const auto path = unhex(database);
  const auto bytes = unhex(stray);
  if (!path || !bytes || static_cast<std::int64_t>(bytes->size()) > j.erased_bytes) return std::nullopt;
  j.database = *path;
  j.stray.assign(bytes->begin(), bytes->end());
  return j;
}

void warn(TextFile& console, std::string_view what, const std::string& name) {
  say_line(console, cat({"*** WARNING: ", what}));
  say_line(console, std::string(13, ' ') + shown(name));
}

}  // namespace

void write_journal(Platform& platform, const std::string& name, const Journal& journal, const FileOwner& owner) {
  if (platform.file_kind(name) == FileKind::other) stop(Error::cant_create_erased, {name, "not a regular file"});
  Opened<TextFile> opened = platform.create_text(name, owner);
  if (!opened) {
    std::vector<std::string> lines = {name};
    if (opened.error.not_regular) {
      lines.emplace_back("not a regular file");
    } else if (!opened.error.reason.empty()) {
      lines.push_back(opened.error.reason);
    }
    stop(Error::cant_create_erased, std::move(lines));
  }
  // A journal that is not certainly whole on disk describes nothing yet
  // (no erased record has been appended): it goes, so that no later run
  // takes it for a killed run's.
  bool closed = false;
  const auto failed = [&](const std::string& reason) {
    if (!closed) opened.file.reset();  // Windows erases no open file
    (void)platform.erase(name);
    stop_write_error(name, reason);
  };
  TextFile& file = *opened.file;
  if (!file.write(text_of(journal)) || !file.sync()) failed(file.last_error());
  closed = true;
  if (!file.close()) failed(file.last_error());
  std::string reason;
  if (!platform.sync_directory(name, reason)) failed(reason);
}

std::optional<Journal> read_journal(Platform& platform, const std::string& name) {
  Opened<RecordFile> opened = platform.open_records_readonly(name, 1);
  if (!opened) return std::nullopt;
  RecordFile& file = *opened.file;
  const std::int64_t bytes = file.byte_size();
  if (bytes <= 0 || bytes > (1 << 20)) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  std::string reason;
  if (!file.read_at(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), reason))
    return std::nullopt;
  return parse(text);
}

std::string restore_erased(Platform& platform, const std::string& erased, const Journal& journal) {
  Opened<RecordFile> opened = platform.open_records(erased, 1);
  if (!opened) return opened.error.reason.empty() ? "not a regular file" : opened.error.reason;
  RecordFile& file = *opened.file;
  const auto whole = journal.erased_bytes - static_cast<std::int64_t>(journal.stray.size());
  std::string reason;
  if (!file.truncate(whole) || !file.sync()) reason = file.last_error();
  if (reason.empty() && !file.write_at(whole, journal.stray, reason) && reason.empty()) reason = file.last_error();
  if (reason.empty() && !file.sync()) reason = file.last_error();
  if (!file.close() && reason.empty()) reason = file.last_error();
  return reason;
}

void recover_from_journal(Platform& platform, const std::string& S, const std::string& database,
                          const FileLock& lock, TextFile& console) {
  const std::string name = journal_name(S);
  switch (platform.file_kind(name)) {
    case FileKind::none:
      return;
    case FileKind::regular:
      break;
    default:
      stop(Error::cant_create_erased, {name, "not a regular file"});
  }
  const std::optional<Journal> journal = read_journal(platform, name);
  if (journal && journal->database != database) return;  // another database's, of the same base name

  const std::string erased = S + ".DEL";
  bool restored = false;
  if (journal && journal->database_id == lock.id() && platform.file_id(erased) == journal->erased_id) {
    Opened<RecordFile> opened = platform.open_records_readonly(erased, 1);
    const std::int64_t now = opened ? opened.file->byte_size() : -1;
    opened.file.reset();
    if (now > journal->erased_bytes) {
      const std::string failure = restore_erased(platform, erased, *journal);
      if (!failure.empty()) stop_write_error(erased, failure);  // the journal stays, for the next run
      restored = true;
    }
  }
  if (restored) {
    warn(console, "Took back what an interrupted run had added to the erased records file.", erased);
  } else {
    warn(console, "Removed the journal of an interrupted run; the erased records file is kept as it is.", name);
  }
  (void)platform.erase(name);
}

}  // namespace quivant
