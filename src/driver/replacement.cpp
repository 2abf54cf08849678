#include "driver/replacement.hpp"

#include "driver/run_state.hpp"
#include "support/local.hpp"

namespace quivant {

void rotate_and_replace(RunState& state) {
  Platform& platform = state.platform;
  const std::string generation = state.S + ".W";
  const std::string& database = state.filespec;
  const std::string target = state.S + ".$$$";

  (void)platform.erase(generation + "FF");
  for (int g = 254; g >= 0; --g) (void)platform.rename(generation + HEX(g, 2), generation + HEX(g + 1, 2));

  if (platform.link(database, generation + "00")) {
    (void)platform.replace(target, database);
  } else {
    (void)platform.rename(database, generation + "00");
    (void)platform.rename(target, database);
  }
  (void)platform.sync_directory(database);
}

}  // namespace quivant
