#include "driver/run.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/change_check.hpp"
#include "driver/check_and_transfer.hpp"
#include "driver/command_line.hpp"
#include "driver/database_lock.hpp"
#include "driver/discarded_records.hpp"
#include "driver/journal.hpp"
#include "driver/record_size_choice.hpp"
#include "driver/replacement.hpp"
#include "driver/run_state.hpp"
#include "driver/summary_file.hpp"
#include "driver/trial_database.hpp"
#include "driver/work_files.hpp"
#include "index/build_pass.hpp"
#include "support/banner.hpp"
#include "support/chunks.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"
#include "support/worker_pool.hpp"
#include "transfer/transfer_pass.hpp"

namespace quivant {
namespace {

void check_os_version(Platform& platform) {
  if (platform.os_major_version() < 3) stop(Error::dos_version, {"This program requires MS-DOS v3.00 or later."});
}

void start_overlays(Platform& platform) {
  const auto& parameters = platform.parameters();
  std::string program_path = parameters.empty() ? std::string() : parameters[0];
  if (platform.overlay_init(program_path) == 0) return;
  program_path.resize(program_path.size() >= 3 ? program_path.size() - 3 : 0);
  program_path += "OVR";
  if (platform.overlay_init(program_path) != 0) stop(Error::overlay_init);
}

void start_ems(Platform& platform, TextFile& console) {
  switch (platform.overlay_ems()) {
    case EmsResult::io_error:
      stop(Error::overlay_io);
    case EmsResult::no_driver:
      say_line(console, "*** WARNING: No EMS driver loaded.");
      break;
    case EmsResult::no_memory:
      say_line(console, "*** WARNING: No EMS memory available.");
      break;
    case EmsResult::ok:
      say_line(console, "Using EMS memory for faster program execution.");
      break;
  }
}

// Each index entry is reckoned at 16 bytes of heap, with 256 bytes kept back.
std::int32_t capacity_of(std::int32_t free_bytes) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(free_bytes) - 256) / 16);
}

// The console lines of the database's size: its whole records, the record
// size where it is not the usual 194 bytes, and a warning for bytes after
// the last record, which the run leaves out.
void report_size(TextFile& console, std::int64_t bytes, std::size_t record_size, std::int32_t CAPACITY) {
  const auto whole = static_cast<std::int64_t>(record_size);
  say_line(console, cat({"WP Database currently has ", NUMBER(bytes / whole), " records."}));
  if (record_size == WIDE_RECORD_SIZE) say_line(console, "Records are 202 bytes long (64-bit Linux FBB).");
  if (bytes % whole != 0)
    say_line(console, cat({"*** WARNING: ", NUMBER(bytes % whole), " bytes after the last whole record are left out."}));
  say_line(console, cat({"There is sufficient conventional RAM to sort ", NUMBER(CAPACITY), " records."}));
  say_line(console, "");
}

// A database that is the run's own standard output or standard error (a
// "quivant WP.SYS >> WP.SYS") would take the console's lines. Before any
// line is written, the run stops with error 10, saying so only where that
// does no harm: on the console or standard error that is not the database.
// True when it stopped.
bool refuse_console_that_is_database(Platform& platform, const CommandLine& cl, TextFile& console) {
  if (!cl.usable || cl.option != GnuOption::none) return false;
  // The file the specification reaches, even through a link the run would
  // not follow: its lines would land in it all the same.
  const std::optional<FileId> database = platform.file_id(cl.filespec);
  if (!database) return false;
  const ResolvedName resolved = platform.resolve_links(cl.filespec);
  const bool out = platform.console_id() == database, err = platform.standard_error_id() == database;
  if (!out && !err) return false;
  TextFile* const to = !out ? &console : !err ? platform.standard_error() : nullptr;
  if (to) {
    const StopSpec& spec = spec_of(Error::database_open_elsewhere);
    const std::string indent(static_cast<std::size_t>(spec.indent), ' ');
    say_line(*to, cat({"*** ERROR ", NUMBER(spec.number), ": ", spec.message}));
    say_line(*to, indent + shown(resolved.ok ? resolved.path : cl.filespec));
    say_line(*to, indent + (out ? "It is this run's standard output." : "It is this run's standard error."));
    (void)to->flush();
  }
  return true;
}

// The command line, the start-up checks and the banner: the exit code where
// the run ends there (the version, the help, a bad record size, a console
// that is the database); otherwise nothing, and the capacity.
std::optional<int> start_up(Platform& platform, const CommandLine& cl, TextFile& console, std::int32_t& CAPACITY) {
  if (refuse_console_that_is_database(platform, cl, console)) return spec_of(Error::database_open_elsewhere).exit_code;
  // Output that cannot be written is a failure, as for any other tool.
  if (cl.option == GnuOption::version) {
    say_line(console, cat({"quivant ", VERSION}));
    return console.flush() ? 0 : 1;
  }

  check_os_version(platform);
  start_overlays(platform);
  start_ems(platform, console);
  say_line(console, "");
  CAPACITY = capacity_of(platform.free_heap());

  // A record size the run cannot take, or a summary without a name, stops
  // it before anything is opened.
  const bool bad_record_size = cl.bad_record_size && cl.option != GnuOption::help;
  const bool bad_summary = cl.bad_summary && cl.option != GnuOption::help;
  COPYRIGHT(console, BANNER_YEAR, banner_title(), cl.usable || bad_record_size || bad_summary);
  if (bad_record_size) {
    say_line(console, RECORD_SIZE_HINT);
    return spec_of(Error::record_size_unknown).exit_code;
  }
  if (bad_summary) stop(Error::cant_create_summary, {std::string(SUMMARY_HINT)});
  if (!cl.usable) {
    HELP(console, CAPACITY);
    return console.flush() || cl.option != GnuOption::help ? 0 : 1;
  }
  return std::nullopt;
}

// What the opening of the run hands to the passes.
struct OpenedRun {
  std::string database_name;  // the path the run works on
  FileOwner owner;            // what the run's new files get
  std::size_t record_size = 0;
  std::int64_t bytes = 0;     // the database's size
  std::int64_t COUNT = 0;     // its whole records
  std::string today;
  // A journal the run may not act on, or another database's that another
  // run holds: the stop of a run that has records to erase.
  std::optional<Stop> journal_in_the_way;
};

// The database locked and sized, the work files made, a killed run's
// journal dealt with.
OpenedRun open_run(Platform& platform, const CommandLine& cl, RunState& state, TextFile& console,
                   std::int32_t CAPACITY) {
  OpenedRun run;
  say_line(console, "Initialising.");
  LockedDatabase locked = lock_database(platform, cl.filespec, cl.record_size, cl.dry_run);
  if (!locked.running_board.empty()) {
    say_line(console, "*** WARNING: A board is running on the database: what it writes during this trial run is not seen.");
    say_line(console, std::string(13, ' ') + shown(locked.path));
    for (const std::string& line : locked.running_board) say_line(console, std::string(13, ' ') + line);
  }
  run.database_name = locked.path;
  run.owner = locked.owner;
  state.database_lock = std::move(locked.lock);
  state.database = std::move(locked.file);
  RecordFile& database = *state.database;
  run.record_size = locked.record_size;
  // The line keeps its historic figure: an entry takes 12 bytes here, and
  // the capacity is reckoned at 16 a record, the heap's overhead included.
  say_line(console, "Index entries occupy 13 bytes.");
  run.bytes = database.byte_size();
  if (run.bytes < 0) stop_read_error(run.database_name, database.last_error());
  run.COUNT = run.bytes / static_cast<std::int64_t>(run.record_size);
  report_size(console, run.bytes, run.record_size, CAPACITY);
  if (state.summary)
    state.summary->opened(run.record_size, run.COUNT, run.bytes % static_cast<std::int64_t>(run.record_size));
  if (CAPACITY < run.COUNT) stop(Error::not_enough_memory);

  run.today = TODAY(platform);
  if (!cl.dry_run) remove_leftover_second_name(platform, run.database_name, console);
  state.work = create_work_files(platform, cl, run.database_name, run.record_size, run.owner, run.today);
  if (cl.dry_run) {
    // Settling it may set .DEL back: that is the real run's to do.
    const std::string journal = journal_name(state.work.S);
    if (platform.file_kind(journal) != FileKind::none) {
      say_line(console, "*** WARNING: The journal of an earlier run is left as it is; a real run settles it first.");
      say_line(console, std::string(13, ' ') + shown(journal));
    }
  } else {
    run.journal_in_the_way = settle_journal(platform, state.work.S, run.database_name, run.owner, console);
  }
  refuse_erased_of_other_size(platform, state.work.S + ".DEL", run.record_size);
  return run;
}

// The build pass, the walk of the check and the transfer, the closing of
// the files and the change check; what the passes did. A trial run
// (`trial`) gives the passes the database through a TrialDatabase, its
// erased records to a DiscardedRecords, and closes only the text files:
// nothing will be replaced, so no change behind its back can harm the
// database, and the change check, which proves the file by the records the
// run wrote, is not made.
RunCounts run_passes(Platform& platform, const OpenedRun& run, RunState& state, TextFile& console, bool trial) {
  std::optional<TrialDatabase> trial_view;
  if (trial) trial_view.emplace(*state.database, run.COUNT);
  RecordFile& database = trial_view ? static_cast<RecordFile&>(*trial_view) : *state.database;
  std::unique_ptr<RecordFile> discarded_erased;
  WorkFiles& work = state.work;
  const std::atomic<bool>& interrupted = platform.interrupted();
  // No more threads than the passes have chunks to give them: a small
  // board's run starts none it cannot use.
  const unsigned threads = thread_count(platform.environment("QUIVANT_THREADS"), platform.cpu_count());
  WorkerPool pool(threads_for(static_cast<std::size_t>(run.COUNT), threads));
  RecordChecksum checksum;
  BuiltIndex built = build_index(database, run.COUNT, checksum, console, interrupted, pool);
  WpIndex& TOP = built.TOP;
  if (trial_view) trial_view->show_corrections(any_erased(TOP));
  const auto open_erased = [&]() -> RecordFile& {
    if (trial) {
      discarded_erased = std::make_unique<DiscardedRecords>(work.S + ".DEL", run.record_size);
      return *discarded_erased;
    }
    // Neither .DEL nor the journal is touched under a journal in the way.
    if (run.journal_in_the_way) throw *run.journal_in_the_way;
    state.erased = open_erased_records(platform, work.S, run.record_size, run.owner);
    // Before the first record goes in: what the database and .DEL were, for
    // a run that finds this one killed before the replacement.
    Journal journal;
    journal.database = name_in_directory(run.database_name);
    journal.record_size = run.record_size;
    journal.database_bytes = run.bytes;
    journal.erased_bytes = state.erased.bytes_before;
    journal.erased_tail_sum = state.erased.tail_sum;
    journal.stray = state.erased.stray;
    write_journal(platform, journal_name(work.S), journal, run.owner);
    state.erased.journal = std::move(journal);
    state.erased.journaled = true;
    return *state.erased.file;
  };
  const WalkCounts walked =
      check_and_transfer(TOP, database, checksum,
                         TransferOutputs{*work.new_database, nullptr, work.listing.get(), work.prefix_index.get(),
                                         work.hroute.get(), run.today},
                         open_erased, console, interrupted, pool, state.summary.get(),
                         trial_view ? &*trial_view : nullptr);
  if (trial) {
    close_text_files(work);
    return RunCounts{built.cleaned, walked};
  }
  close_files(platform, run.database_name, state.database, work, state.erased, pool);
  check_unchanged(platform, run.database_name, *state.database_lock, run.bytes, run.record_size, checksum, pool);
  // The database's records are final and on disk: what proves them goes
  // into the journal before anything is renamed.
  if (state.erased.journaled) seal_journal(platform, journal_name(work.S), state.erased.journal, checksum);
  return RunCounts{built.cleaned, walked};
}

// The rotation of the backups and the replacement of the database.
void replace_database(Platform& platform, const OpenedRun& run, RunState& state, TextFile& console) {
  const WorkFiles& work = state.work;
  // The sorted copy must still be this run's own under its name.
  if (platform.file_id(work.S + ".$$$") != work.new_database_lock->id())
    stop(Error::cant_replace, {run.database_name});
  // The last moment a stop may come: from "Renaming files." on, the
  // rotation and replacement run to their end whatever arrives.
  stop_if_interrupted(platform.interrupted());

  say_line(console, "Renaming files.");
  (void)console.flush();
  std::string unsynced;
  if (!rotate_and_replace(platform, run.database_name, work.S, unsynced, state.database_lock.get()))
    stop(Error::cant_replace, {run.database_name});
  if (unsynced.empty()) {
    // The replacement is durable: the erased records are the database's no
    // more, and the journal has nothing left to undo.
    if (state.erased.journaled) (void)platform.erase(journal_name(work.S));
  } else {
    // The journal stays: a crash now may still undo the renames.
    say_line(console, "*** WARNING: The new database is in place, but not yet certainly on disk.");
    say_line(console, std::string(13, ' ') + shown(run.database_name));
    say_line(console, std::string(13, ' ') + shown(unsynced));
  }
}

int run_sequence(Platform& platform, RunState& state, TextFile& console) {
  const CommandLine cl = read_command_line(platform.parameters());
  std::int32_t CAPACITY = 0;
  if (const std::optional<int> ended = start_up(platform, cl, console, CAPACITY)) return *ended;
  if (cl.summary) state.summary = SummaryFile::create(platform, cl, platform.local_time());
  const OpenedRun run = open_run(platform, cl, state, console, CAPACITY);
  const RunCounts counts = run_passes(platform, run, state, console, cl.dry_run);
  if (cl.dry_run) {
    // Where a real run would stop before its renaming.
    stop_if_interrupted(platform.interrupted());
  } else {
    replace_database(platform, run, state, console);
  }
  if (state.summary) state.summary->finish(console, counts);
  say_line(console, cl.dry_run ? "Trial run: nothing was changed." : "Done.");
  say_line(console, "");
  return 0;
}

// A stop's message always begins a line of its own; its names and reasons
// show control bytes as "?".
void report(LineTrackingConsole& console, const Stop& s) {
  if (console.line_open()) say(console, CRLF);
  const StopSpec& spec = s.spec();
  say_line(console, cat({"*** ERROR ", NUMBER(spec.number), ": ", spec.message, s.message_tail}));
  for (const std::string& line : s.lines)
    say_line(console, std::string(static_cast<std::size_t>(spec.indent), ' ') + shown(line));
}

}  // namespace


// The stop, after the files are settled; and a warning if the erased
// records could not be taken back.
int stopped(Platform& platform, RunState& state, LineTrackingConsole& console, const Stop& s) {
  const std::string not_taken_back = settle_open_files(platform, state);
  report(console, s);
  std::vector<std::string> warning;
  if (!not_taken_back.empty()) {
    warning = {"What the run added to the erased records file could not be taken back.", state.erased.name,
               not_taken_back};
    say_line(console, "*** WARNING: " + warning[0]);
    say_line(console, std::string(13, ' ') + shown(warning[1]));
    say_line(console, std::string(13, ' ') + shown(warning[2]));
  }
  if (state.summary) state.summary->stopped(console, s, warning);
  return s.spec().exit_code;
}

int run(Platform& platform) {
  RunState state;
  LineTrackingConsole console(platform.console());
  int code = 0;
  try {
    code = run_sequence(platform, state, console);
  } catch (const Stop& s) {
    code = stopped(platform, state, console, s);
  } catch (const std::bad_alloc&) {
    // The capacity reckoning promised room for the index; the system did not
    // keep that promise.
    code = stopped(platform, state, console, Stop{Error::not_enough_memory, {}});
  } catch (const std::exception& e) {
    code = stopped(platform, state, console, Stop{Error::internal, {}, e.what()});
  }
  (void)console.flush();
  return code;
}

}  // namespace quivant
