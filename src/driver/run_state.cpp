#include "driver/run_state.hpp"

#include "driver/journal.hpp"

namespace quivant {

std::string settle_open_files(Platform& platform, RunState& state) {
  // What the other files hold goes out when they are destroyed, as the run
  // ends: each keeps what the run wrote into it.
  return take_back_erased_records(platform, state.erased, journal_name(state.work.S));
}

}  // namespace quivant
