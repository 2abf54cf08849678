#include "driver/replacement.hpp"

#include "support/text_routines.hpp"

namespace quivant {

bool rotate_and_replace(Platform& platform, const std::string& database, const std::string& S,
                        std::string& unsynced, FileLock* held) {
  const std::string generation = S + ".W";
  const std::string newest = generation + "00";
  const std::string target = S + ".$$$";

  (void)platform.erase(generation + "FF");
  for (int g = 254; g >= 0; --g) (void)platform.rename(generation + HEX(g, 2), generation + HEX(g + 1, 2));

  bool replaced = false;
  switch (platform.link(database, newest)) {
    case LinkResult::done:
      replaced = platform.replace(target, database, held);
      // Left behind, the second name would be a backup that the board's next
      // write changes too.
      if (!replaced) (void)platform.erase(newest);
      break;
    case LinkResult::unsupported: {
      // No second names (FAT, exFAT): the old database is copied to its
      // backup name, durable before the name moves, so that the database's
      // name never goes missing, not even for a moment.
      const std::string copy = copy_name(S);
      (void)platform.erase(copy);  // a killed run's, never written through
      if (platform.copy_file(database, copy) && platform.rename(copy, newest)) {
        replaced = platform.replace(target, database, held);
        if (!replaced) (void)platform.erase(newest);
      } else {
        (void)platform.erase(copy);
      }
      break;
    }
    case LinkResult::failed:
      break;
  }
  if (!platform.sync_directory(database, unsynced) && unsynced.empty()) unsynced = "Input/output error";
  return replaced;
}

}  // namespace quivant
