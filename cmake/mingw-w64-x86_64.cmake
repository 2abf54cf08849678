# Cross-compiles the Windows build (x86-64) on Debian with mingw-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The compilers come from g++-mingw-w64-x86-64-posix; the posix thread model
# gives the C++ library its std::thread and std::mutex. Programs are linked
# statically, so they run on a bare Windows install without the compiler's
# DLLs beside them. Where wine is installed, test programs run under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUIVANT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIVANT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIVANT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUIVANT_MINGW_PREFIX}-windres)

# Headers and libraries only from the cross environment, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUIVANT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUIVANT_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(QUIVANT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIVANT_WINE})
  endif()
endif()
