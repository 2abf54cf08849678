#include "driver/replacement.hpp"

#include "support/text_routines.hpp"

namespace quivant {

void rotate_and_replace(Platform& platform, const std::string& database, const std::string& S) {
  const std::string generation = S + ".W";
  const std::string target = S + ".$$$";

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
