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
set(CMAKE_C_COMPILER ${QUIVANT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QUIVANT_CROSS_PREFIX}-g++)

# Headers and libraries only from the cross environment, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUIVANT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUIVANT_QEMU qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
  if(QUIVANT_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIVANT_QEMU} -L /usr/${QUIVANT_CROSS_PREFIX})
  endif()
endif()
