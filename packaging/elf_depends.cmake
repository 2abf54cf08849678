# The Debian Depends line of a program, read from its ELF headers: the shared
# libraries it needs (DT_NEEDED) and the newest symbol version it uses from
# each. It stands in for dpkg-shlibdeps where that cannot work, above all in
# cross builds, where the target's libraries are not installed as dpkg
# packages of the target architecture.
#
# As a script:  cmake -DREADELF=<readelf> -DFILE=<program> -P elf_depends.cmake
# prints the line; included, it defines quivant_elf_depends().
#
# The versions are lower bounds: a symbol version node maps to the oldest
# Debian package version that holds every symbol of that node (the highest
# version any symbol of the node has in Debian's symbols files), so the line
# is never weaker than the one dpkg-shlibdeps would give, and at most a little
# stricter.

# libstdc++6: version node -> package version, from Debian's symbols file.
set(QUIVANT_LIBSTDCXX_NODES
  CXXABI_1.3=4.1.1 CXXABI_1.3.1=4.1.1 CXXABI_1.3.2=4.3 CXXABI_1.3.3=4.3
  CXXABI_1.3.4=4.3 CXXABI_1.3.5=4.3 CXXABI_1.3.6=4.3 CXXABI_1.3.7=4.3
  CXXABI_1.3.8=4.3 CXXABI_1.3.9=5 CXXABI_1.3.10=6 CXXABI_1.3.11=10.2
  CXXABI_1.3.12=9 CXXABI_1.3.13=11
  # The ARM EABI's own version node (armhf), which libstdc++ has had since 4.4.
  CXXABI_ARM_1.3.3=4.4
  GLIBCXX_3.4=4.1.1 GLIBCXX_3.4.1=4.1.1 GLIBCXX_3.4.2=4.1.1 GLIBCXX_3.4.3=4.1.1
  GLIBCXX_3.4.4=4.1.1 GLIBCXX_3.4.5=4.1.1 GLIBCXX_3.4.6=4.1.1 GLIBCXX_3.4.7=4.1.1
  GLIBCXX_3.4.8=4.1.1 GLIBCXX_3.4.9=4.2.1 GLIBCXX_3.4.10=4.3 GLIBCXX_3.4.11=4.4
  GLIBCXX_3.4.12=4.4 GLIBCXX_3.4.13=4.4.2 GLIBCXX_3.4.14=4.5 GLIBCXX_3.4.15=4.6
  GLIBCXX_3.4.16=4.6 GLIBCXX_3.4.17=4.7 GLIBCXX_3.4.18=4.8 GLIBCXX_3.4.19=4.8
  GLIBCXX_3.4.20=4.9 GLIBCXX_3.4.21=5.2 GLIBCXX_3.4.22=6 GLIBCXX_3.4.23=10.2
  GLIBCXX_3.4.24=7 GLIBCXX_3.4.25=8 GLIBCXX_3.4.26=9 GLIBCXX_3.4.27=9.1
  GLIBCXX_3.4.28=10.2 GLIBCXX_3.4.29=11 GLIBCXX_3.4.30=12)

# The package version that a symbol version node of a library requires.
# glibc and libgcc name their nodes after the release that brought them.
function(quivant_node_version package node out)
  set(version "")
  if(package STREQUAL "libc6" AND node MATCHES "^GLIBC_([0-9.]+)$")
    set(version ${CMAKE_MATCH_1})
  elseif(package STREQUAL "libgcc-s1" AND node MATCHES "^GCC_([0-9.]+)$")
    set(version ${CMAKE_MATCH_1})
  elseif(package STREQUAL "libstdc++6")
    foreach(entry IN LISTS QUIVANT_LIBSTDCXX_NODES)
      if(entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL node)
        set(version ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

function(quivant_elf_depends readelf file out)
  execute_process(COMMAND ${readelf} --wide --dynamic --version-info ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${readelf} could not read ${file}:\n${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")

  set(packages "")
  set(current "")
  foreach(line IN LISTS lines)
    set(library "")
    if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
      set(library ${CMAKE_MATCH_1})
    elseif(line MATCHES " File: ([^ ]+)")
      set(library ${CMAKE_MATCH_1})
    endif()
    if(library)
      if(library MATCHES "^(libc|libm|libpthread|libdl|librt)\\.so\\.[0-9]+$" OR library MATCHES "^ld-linux")
        set(current libc6)
      elseif(library STREQUAL "libgcc_s.so.1")
        set(current libgcc-s1)
      elseif(library STREQUAL "libstdc++.so.6")
        set(current libstdc++6)
      else()
        message(FATAL_ERROR "${file} needs ${library}: no Debian package is known for it")
      endif()
      list(APPEND packages ${current})
    elseif(line MATCHES " Name: ([A-Za-z_]+[0-9.]*)" AND current)
      set(node ${CMAKE_MATCH_1})
      if(node STREQUAL "GLIBC_PRIVATE")
        message(FATAL_ERROR "${file} uses private symbols of the C library")
      endif()
      quivant_node_version(${current} ${node} version)
      if(version STREQUAL "")
        message(FATAL_ERROR "${file}: no package version known for ${node} of ${current}")
      endif()
      string(MAKE_C_IDENTIFIER "${current}" key)
      if(NOT DEFINED need_${key} OR version VERSION_GREATER need_${key})
        set(need_${key} ${version})
      endif()
    endif()
  endforeach()

  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  set(depends "")
  foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER "${package}" key)
    if(DEFINED need_${key})
      list(APPEND depends "${package} (>= ${need_${key}})")
    else()
      list(APPEND depends "${package}")
    endif()
  endforeach()
  list(JOIN depends ", " depends)
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quivant_elf_depends(${READELF} ${FILE} depends)
  message("${depends}")
endif()
