# Cross-compiles for 64-bit ARM Linux (Debian arm64: Raspberry Pi 3, 4 and 5
# under a 64-bit system) with Debian's cross compiler:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The compilers come from g++-aarch64-linux-gnu. Where qemu-user is installed,
# test programs run under qemu-aarch64 with the cross C library as its root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The Debian architecture of the package built here.
set(QUIVANT_DEBIAN_ARCH arm64)

set(QUIVANT_CROSS_PREFIX aarch64-linux-gnu)

set(QUIVANT_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
