# What the Linux cross toolchains share: Debian's cross compilers, the cross
# environment's headers and libraries, the host's programs, and qemu-user to
# run the tests. Included by a toolchain file that sets QUIVANT_CROSS_PREFIX
# and QUIVANT_QEMU_NAME.

set(CMAKE_C_COMPILER ${QUIVANT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QUIVANT_CROSS_PREFIX}-g++)

# Headers and libraries only from the cross environment, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUIVANT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUIVANT_QEMU ${QUIVANT_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
  if(QUIVANT_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIVANT_QEMU} -L /usr/${QUIVANT_CROSS_PREFIX})
  endif()
endif()
