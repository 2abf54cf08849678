#include "driver/run_state.hpp"

#include "driver/journal.hpp"

namespace quivant {

std::string settle_open_files(Platform& platform, RunState& state) {
  for (auto* text : {state.work.listing.get(), state.work.prefix_index.get(), state.work.hroute.get()})
    if (text) (void)text->flush();
  for (auto* records : {state.work.new_database.get(), state.database.get()})
    if (records) (void)records->flush();
  return take_back_erased_records(platform, state.erased, journal_name(state.work.S));
}

}  // namespace quivant
