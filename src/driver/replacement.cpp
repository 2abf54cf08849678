#include "driver/replacement.hpp"

#include "support/text_routines.hpp"

namespace quivant {

bool rotate_and_replace(Platform& platform, const std::string& database, const std::string& S) {
  const std::string generation = S + ".W";
  const std::string newest = generation + "00";
  const std::string target = S + ".$$$";

  (void)platform.erase(generation + "FF");
  for (int g = 254; g >= 0; --g) (void)platform.rename(generation + HEX(g, 2), generation + HEX(g + 1, 2));

  bool replaced = false;
  if (platform.link(database, newest)) {
    replaced = platform.replace(target, database);
    // Left behind, the second name would be a backup that the board's next
    // write changes too.
    if (!replaced) (void)platform.erase(newest);
  } else if (platform.rename(database, newest)) {
    replaced = platform.rename(target, database);
    // The database's name is free: it goes back, by a replacing rename if
    // the plain one fails.
    if (!replaced && !platform.rename(newest, database)) (void)platform.replace(newest, database);
  }
  (void)platform.sync_directory(database);
  return replaced;
}

}  // namespace quivant
