# Cross-compiles for 32-bit ARM Linux with hardware floating point (Debian
# armhf: every Raspberry Pi from the 2 on under a 32-bit system) with Debian's
# cross compiler:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# The compilers come from g++-arm-linux-gnueabihf. Where qemu-user is
# installed, test programs run under qemu-arm with the cross C library as its
# root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The Debian architecture of the package built here.
set(QUIVANT_DEBIAN_ARCH armhf)

set(QUIVANT_CROSS_PREFIX arm-linux-gnueabihf)

# 64-bit file offsets on this 32-bit system: the erased-records file only
# grows, and a database of 11 million records is past 2 GiB.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

set(QUIVANT_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
