#include "driver/run.hpp"

#include <new>

#include "analysis/home_bbs_check.hpp"
#include "driver/command_line.hpp"
#include "driver/replacement.hpp"
#include "driver/run_state.hpp"
#include "driver/work_files.hpp"
#include "index/build_pass.hpp"
#include "index/progress.hpp"
#include "support/banner.hpp"
#include "support/local.hpp"
#include "support/stop.hpp"
#include "support/text_output.hpp"
#include "transfer/listing.hpp"
#include "transfer/transfer_pass.hpp"

namespace quivant {
namespace {

void check_os_version(RunState& state) {
  if (state.platform.os_major_version() < 3)
    throw Stop{255, "Incorrect DOS version.", "This program requires MS-DOS v3.00 or later.", 255, 15};
}

void start_overlays(RunState& state) {
  const auto& parameters = state.platform.parameters();
  std::string S = parameters.empty() ? std::string() : parameters[0];
  if (state.platform.overlay_init(S) == 0) return;
  S.resize(S.size() >= 3 ? S.size() - 3 : 0);
  S += "OVR";
  if (state.platform.overlay_init(S) != 0) stop(200, "Can't initialise overlay manager.", 99);
}

void start_ems(RunState& state) {
  switch (state.platform.overlay_ems()) {
    case EmsResult::io_error:
      stop(201, "Overlay file I/O error.", 201);
    case EmsResult::no_driver:
      say_line(state.console, "*** WARNING: No EMS driver loaded.");
      break;
    case EmsResult::no_memory:
      say_line(state.console, "*** WARNING: No EMS memory available.");
      break;
    case EmsResult::ok:
      say_line(state.console, "Using EMS memory for faster program execution.");
      break;
  }
}

// Each index entry is reckoned at 16 bytes of heap, with 256 bytes kept back.
std::int32_t capacity_of(std::int32_t free_bytes) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(free_bytes) - 256) / 16);
}

int run_sequence(RunState& state) {
  TextFile& console = state.console;
  check_os_version(state);
  start_overlays(state);
  start_ems(state);
  say_line(console, "");
  state.CAPACITY = capacity_of(state.platform.free_heap());

  const CommandLine cl = read_command_line(state.platform.parameters());
  state.HROUTE = cl.HROUTE;
  state.LISTING = cl.LISTING;
  state.INDEXING = cl.INDEXING;
  state.VALID_1 = cl.VALID_1;
  state.PARMNO = cl.PARMNO;
  state.filespec = cl.S;
  state.S = cl.S;
  COPYRIGHT(console, BANNER_YEAR, BANNER_TITLE, !state.VALID_1);
  if (state.VALID_1) {
    HELP(console, state.CAPACITY);
    return 0;
  }

  say_line(console, "Initialising.");
  state.DELETED = false;
  open_database(state);
  say_line(console, "Index entries occupy 13 bytes.");
  state.COUNT = state.SRC->size();
  if (state.COUNT < 0) stop_read_error(state.filespec);
  say_line(console, cat({"WP Database currently has ", NUMBER(state.COUNT), " records."}));
  say_line(console, cat({"There is sufficient conventional RAM to sort ", NUMBER(state.CAPACITY), " records."}));
  say_line(console, "");
  if (state.CAPACITY < state.COUNT) {
    (void)state.SRC->close();
    state.SRC.reset();
    stop(7, "Not enough memory available for complete index.", 7);
  }

  create_work_files(state);
  build_index(state);
  check_home_bbs(state);
  open_erased_records(state);
  transfer_records(state);

  if (state.LISTING) put(*state.RESULT, listing_closing());
  close_progress(console, state.COUNT);
  if (state.INDEXING) state.prefixes->write_last_page();
  close_files(state);

  say_line(console, "Renaming files.");
  (void)console.flush();
  rotate_and_replace(state);
  say_line(console, "Done.");
  say_line(console, "");
  return 0;
}

void report(TextFile& console, const Stop& s) {
  say_line(console, cat({"*** ERROR ", NUMBER(s.number), ": ", s.message}));
  if (s.detail) say_line(console, std::string(static_cast<std::size_t>(s.indent), ' ') + *s.detail);
}

}  // namespace

int run(Platform& platform) {
  RunState state(platform);
  int code = 0;
  try {
    code = run_sequence(state);
  } catch (const Stop& s) {
    flush_open_files(state);
    report(state.console, s);
    code = s.exit_code;
  } catch (const std::bad_alloc&) {
    // The capacity reckoning promised room for the index; the system did not
    // keep that promise.
    flush_open_files(state);
    report(state.console, Stop{7, "Not enough memory available for complete index.", std::nullopt, 7});
    code = 7;
  } catch (const std::exception& e) {
    flush_open_files(state);
    report(state.console, Stop{102, std::string("Internal error: ") + e.what(), std::nullopt, 102});
    code = 102;
  }
  (void)state.console.flush();
  return code;
}

}  // namespace quivant
