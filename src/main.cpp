// quivant: sorts and cleans an FBB White Pages database.
#include "driver/run.hpp"
#include "platform/posix_platform.hpp"

int main(int argc, char** argv) {
  quivant::PosixPlatform platform(argc, argv);
  return quivant::run(platform);
}
