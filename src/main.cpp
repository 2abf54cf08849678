// quivant: sorts and cleans an FBB White Pages database.
#include "driver/run.hpp"

#ifdef _WIN32
#include "platform/win32_platform.hpp"
using NativePlatform = quivant::Win32Platform;
#else
#include "platform/posix_platform.hpp"
using NativePlatform = quivant::PosixPlatform;
#endif

int main(int argc, char** argv) {
  NativePlatform platform(argc, argv);
  return quivant::run(platform);
}
