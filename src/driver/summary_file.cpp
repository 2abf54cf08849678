#include "driver/summary_file.hpp"

#include <span>
#include <utility>

#include "driver/journal.hpp"
#include "driver/replacement.hpp"
#include "driver/summary_format.hpp"
#include "driver/work_files.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

// Lines go to the file in pieces of about this size.
constexpr std::size_t kWriteSize = 64 * 1024;

// A new summary keeps the creating user's owner and group.
constexpr FileOwner kOwnOwner{0xFFFFFFFFu, 0xFFFFFFFFu, 0644};

std::size_t name_start(std::string_view path) {
  const auto at = path.find_last_of("/\\:");
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Whether the directory parts `a` and `b` of two paths ("" for the current
// directory) are one directory.
bool same_directory(Platform& platform, const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto id_a = platform.file_id(a.empty() ? "." : a);
  const auto id_b = platform.file_id(b.empty() ? "." : b);
  return id_a && id_b && *id_a == *id_b;
}

// The names that a rename over them, or the removal of a leftover, would
// take from the run: the database as given and with its links followed,
// each one's work files and backups, and HROUTE.FBB.
std::vector<std::string> names_of_the_run(Platform& platform, const CommandLine& cl) {
  std::vector<std::string> databases = {cl.filespec};
  if (const ResolvedName resolved = platform.resolve_links(cl.filespec); resolved.ok && resolved.path != cl.filespec)
    databases.push_back(resolved.path);
  std::vector<std::string> names = {"HROUTE.FBB"};
  for (const std::string& database : databases) {
    const std::string S = base_name(database);
    for (const std::string& name : {database, S + ".$$$", S + ".DEL", S + ".LST", S + ".IDX", journal_name(S),
                                    copy_name(S)})
      names.push_back(name);
    for (int g = 0; g < 256; ++g) names.push_back(S + ".W" + HEX(g, 2));
  }
  return names;
}

// True when `path` names one of `names`' entries: the same name in the same
// directory, whatever the case of its letters (a directory may fold case;
// one that does not loses only a name that a sysop would not choose).
bool names_one_of(Platform& platform, const std::string& path, const std::vector<std::string>& names) {
  const std::size_t start = name_start(path);
  const std::string last = ascii_upper(std::string_view(path).substr(start));
  const std::string directory = path.substr(0, start);
  for (const std::string& name : names) {
    const std::size_t at = name_start(name);
    if (ascii_upper(std::string_view(name).substr(at)) == last && same_directory(platform, directory, name.substr(0, at)))
      return true;
  }
  return false;
}

void add_text(std::string& line, std::string_view text) {
  line += ' ';
  append_summary_text(line, text);
}

}  // namespace

std::unique_ptr<SummaryFile> SummaryFile::create(Platform& platform, const CommandLine& cl, std::string_view started) {
  const std::string name = *cl.summary;
  const std::string temp = name + ".tmp";
  if (platform.file_kind(name) == FileKind::directory) stop(Error::cant_create_summary, {name, "It is a directory."});
  const std::vector<std::string> names = names_of_the_run(platform, cl);
  for (const std::string& path : {name, temp})
    if (names_one_of(platform, path, names))
      stop(Error::cant_create_summary, {path, "It is the database, one of its work files or HROUTE.FBB."});
  // What a killed run left: only the name goes, and the file is made anew,
  // so nothing is written through a link, into a FIFO or into another's file.
  (void)platform.erase(temp);
  Opened<RecordFile> opened = platform.create_records(temp, 1, kOwnOwner, true);
  if (!opened) stop_naming(Error::cant_create_summary, temp, opened.error.not_regular ? "not a regular file" : opened.error.reason);
  std::unique_ptr<SummaryFile> summary(new SummaryFile(platform, name, temp, std::move(opened.file)));
  summary->add(summary_line("quivant-summary", 1));
  summary->add(summary_text_line("started", started));
  summary->add(summary_text_line("database", cl.filespec));
  summary->write_out();
  summary->kept_on_stop_ = summary->written_;
  return summary;
}

SummaryFile::SummaryFile(Platform& platform, std::string name, std::string temp, std::unique_ptr<RecordFile> file)
    : platform_(platform), name_(std::move(name)), temp_(std::move(temp)), file_(std::move(file)) {}

SummaryFile::~SummaryFile() {
  if (done_) return;
  // A run that ended without either end leaves no half summary behind.
  file_.reset();
  (void)platform_.erase(temp_);
}

void SummaryFile::opened(std::size_t record_size, std::int64_t records, std::int64_t partial_bytes) {
  add(summary_line("record-size", static_cast<std::int64_t>(record_size)));
  add(summary_line("records-read", records));
  add(summary_line("partial-bytes", partial_bytes));
  write_out();
  kept_on_stop_ = written_;
}

void SummaryFile::repaired(const RepairNote& note) {
  std::string line = "repaired";
  add_text(line, note.callsign.view());
  add_text(line, note.a_home_before.view());
  add_text(line, note.t_home_before.view());
  add_text(line, note.a_home_after.view());
  add_text(line, note.t_home_after.view());
  line += '\n';
  add(line);
}

void SummaryFile::erased(const ErasedNote& note) {
  std::string line = "erased";
  add_text(line, note.callsign.view());
  line += ' ';
  line += erasure_word(note.why);
  line += '\n';
  add(line);
}

void SummaryFile::finish(TextFile& console, const RunCounts& counts) {
  add(summary_line("homes-cleaned", counts.cleaned));
  add(summary_line("homes-repaired", counts.walk.repaired));
  add(summary_line("records-normalised", counts.walk.normalised));
  add(summary_line("records-kept", counts.walk.kept));
  add(summary_line("records-erased", counts.walk.erased));
  put_in_place(console, 0);
}

void SummaryFile::stopped(TextFile& console, const Stop& stop, const std::vector<std::string>& warning) {
  // The lists and counts of a run that stopped would tell what did not
  // happen: they go, and what came before them stays.
  pending_.clear();
  if (failure_.empty() && written_ > kept_on_stop_) {
    if (!file_->truncate(kept_on_stop_)) failure_ = file_->last_error();
    written_ = kept_on_stop_;
  }
  const StopSpec& spec = stop.spec();
  add(summary_line("error", spec.number));
  add(summary_text_line("error-message", std::string(spec.message) + stop.message_tail));
  for (const std::string& line : stop.lines) add(summary_text_line("error-line", line));
  for (std::size_t i = 0; i < warning.size(); ++i) add(summary_text_line(i == 0 ? "warning" : "warning-line", warning[i]));
  put_in_place(console, spec.exit_code);
}

void SummaryFile::add(std::string_view lines) {
  if (!failure_.empty()) return;
  pending_ += lines;
  if (pending_.size() >= kWriteSize) write_out();
}

void SummaryFile::write_out() {
  if (!failure_.empty() || pending_.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending_.data());
  std::string reason;
  if (!file_->write_at(written_, std::span<const std::uint8_t>(bytes, pending_.size()), reason)) {
    failure_ = reason.empty() ? "Short write" : reason;
  } else {
    written_ += static_cast<std::int64_t>(pending_.size());
  }
  pending_.clear();
}

void SummaryFile::put_in_place(TextFile& console, int exit_code) {
  done_ = true;
  add(summary_line("exit-code", exit_code));
  write_out();
  if (failure_.empty() && !file_->sync()) failure_ = file_->last_error();
  if (failure_.empty() && !file_->close()) failure_ = file_->last_error();
  file_.reset();
  if (failure_.empty() && !platform_.replace(temp_, name_)) failure_ = "It could not take the name from " + temp_ + ".";
  if (failure_.empty()) {
    std::string unused;
    (void)platform_.sync_directory(name_, unused);
    return;
  }
  // No summary rather than a half one, or last night's taken for this run's.
  (void)platform_.erase(temp_);
  (void)platform_.erase(name_);
  say_line(console, "*** WARNING: The summary file could not be written.");
  say_line(console, std::string(13, ' ') + shown(name_));
  say_line(console, std::string(13, ' ') + shown(failure_));
}

}  // namespace quivant
