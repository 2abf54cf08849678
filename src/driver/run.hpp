#pragma once
// The whole run, from the start-up checks to "Done.".

#include "platform/platform.hpp"

namespace quivant {

// Runs the program on `platform` and returns its exit code. Every fatal stop
// prints its message here; no exception leaves this function.
int run(Platform& platform);

}  // namespace quivant
