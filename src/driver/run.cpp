#include "driver/run.hpp"

#include <new>

#include "analysis/home_bbs_check.hpp"
#include "driver/command_line.hpp"
#include "driver/replacement.hpp"
#include "driver/run_state.hpp"
#include "driver/work_files.hpp"
#include "index/build_pass.hpp"
#include "support/banner.hpp"
#include "support/stops.hpp"
#include "support/text_output.hpp"
#include "support/text_routines.hpp"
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

int run_sequence(Platform& platform, RunState& state) {
  TextFile& console = platform.console();
  const CommandLine cl = read_command_line(platform.parameters());
  if (cl.option == GnuOption::version) {
    say_line(console, cat({"quivant ", VERSION}));
    return 0;
  }

  check_os_version(platform);
  start_overlays(platform);
  start_ems(platform, console);
  say_line(console, "");
  const std::int32_t CAPACITY = capacity_of(platform.free_heap());

  COPYRIGHT(console, BANNER_YEAR, banner_title(), cl.usable);
  if (!cl.usable) {
    HELP(console, CAPACITY);
    return 0;
  }

  say_line(console, "Initialising.");
  state.database = open_database(platform, cl.filespec);
  RecordFile& database = *state.database;
  say_line(console, "Index entries occupy 13 bytes.");
  const std::int64_t COUNT = database.size();
  if (COUNT < 0) stop_read_error(cl.filespec);
  say_line(console, cat({"WP Database currently has ", NUMBER(COUNT), " records."}));
  say_line(console, cat({"There is sufficient conventional RAM to sort ", NUMBER(CAPACITY), " records."}));
  say_line(console, "");
  if (CAPACITY < COUNT) stop(Error::not_enough_memory);

  const std::string today = TODAY(platform);
  state.work = create_work_files(platform, cl, today);
  WorkFiles& work = state.work;
  WpIndex TOP = build_index(database, COUNT, console);
  check_home_bbs(TOP, database, console);
  if (any_erased(TOP)) state.erased = open_erased_records(platform, work.S);
  transfer_records(TOP, database,
                   TransferOutputs{*work.new_database, state.erased.file.get(), work.listing.get(),
                                   work.prefix_index.get(), work.hroute.get(), today},
                   console);
  close_files(platform, cl.filespec, state.database, work, state.erased);

  say_line(console, "Renaming files.");
  (void)console.flush();
  rotate_and_replace(platform, cl.filespec, work.S);
  say_line(console, "Done.");
  say_line(console, "");
  return 0;
}

void report(TextFile& console, const Stop& s) {
  const StopSpec& spec = s.spec();
  say_line(console, cat({"*** ERROR ", NUMBER(spec.number), ": ", spec.message, s.message_tail}));
  for (const std::string& line : s.lines) say_line(console, std::string(static_cast<std::size_t>(spec.indent), ' ') + line);
}

}  // namespace

void flush_open_files(RunState& state) {
  for (auto* text : {state.work.listing.get(), state.work.prefix_index.get(), state.work.hroute.get()})
    if (text) (void)text->flush();
  for (auto* records : {state.work.new_database.get(), state.database.get(), state.erased.file.get()})
    if (records) (void)records->flush();
}

int run(Platform& platform) {
  RunState state;
  TextFile& console = platform.console();
  int code = 0;
  try {
    code = run_sequence(platform, state);
  } catch (const Stop& s) {
    flush_open_files(state);
    report(console, s);
    code = s.spec().exit_code;
  } catch (const std::bad_alloc&) {
    // The capacity reckoning promised room for the index; the system did not
    // keep that promise.
    flush_open_files(state);
    report(console, Stop{Error::not_enough_memory, {}});
    code = spec_of(Error::not_enough_memory).exit_code;
  } catch (const std::exception& e) {
    flush_open_files(state);
    report(console, Stop{Error::internal, {}, e.what()});
    code = spec_of(Error::internal).exit_code;
  }
  (void)console.flush();
  return code;
}

}  // namespace quivant
