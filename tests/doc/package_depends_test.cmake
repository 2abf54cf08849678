# Cross packages get their Depends line from the program's ELF headers
# (packaging/elf_depends.cmake) because dpkg-shlibdeps cannot see the target's
# libraries. On the native program both can be had: the ELF line must name
# the same packages as dpkg-shlibdeps, each with a version at least as high.
#
# -DREADELF=<readelf> -DSHLIBDEPS=<dpkg-shlibdeps> -DPROGRAM=<quivant>
# -DSCRATCH=<scratch directory> -DPACKAGING_DIR=<packaging/>

include(${PACKAGING_DIR}/elf_depends.cmake)
quivant_elf_depends(${READELF} ${PROGRAM} from_elf)

# dpkg-shlibdeps wants to run in a source tree with a debian/control.
file(REMOVE_RECURSE ${SCRATCH})
file(WRITE ${SCRATCH}/debian/control "Source: quivant\n\nPackage: quivant\nArchitecture: any\n")
execute_process(COMMAND ${SHLIBDEPS} -O -e ${PROGRAM} WORKING_DIRECTORY ${SCRATCH}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (exit ${rc}):\n${out}${err}")
endif()
set(from_shlibdeps "${CMAKE_MATCH_1}")
message(STATUS "ELF headers:    ${from_elf}")
message(STATUS "dpkg-shlibdeps: ${from_shlibdeps}")

# "a (>= 1), b (>= 2)" -> a=1;b=2 (a bare package name stands for version 0).
function(parse line out)
  string(REPLACE ", " ";" items "${line}")
  set(pairs "")
  foreach(item IN LISTS items)
    if(item MATCHES "^([^ ]+) \\(>= ([^)]+)\\)$")
      list(APPEND pairs "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    elseif(item MATCHES "^[^ ]+$")
      list(APPEND pairs "${item}=0")
    else()
      message(FATAL_ERROR "cannot read dependency \"${item}\" of \"${line}\"")
    endif()
  endforeach()
  list(SORT pairs)
  set(${out} "${pairs}" PARENT_SCOPE)
endfunction()
parse("${from_elf}" elf)
parse("${from_shlibdeps}" shlibdeps)

set(elf_names "${elf}")
set(shlibdeps_names "${shlibdeps}")
list(TRANSFORM elf_names REPLACE "=.*" "")
list(TRANSFORM shlibdeps_names REPLACE "=.*" "")
if(NOT elf_names STREQUAL shlibdeps_names)
  message(FATAL_ERROR "the packages differ: \"${from_elf}\" against \"${from_shlibdeps}\"")
endif()

find_program(DPKG dpkg REQUIRED)
foreach(pair IN LISTS shlibdeps)
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE ".*=" "" wanted "${pair}")
  foreach(mine IN LISTS elf)
    string(REGEX REPLACE "=.*" "" mine_name "${mine}")
    if(NOT mine_name STREQUAL name)
      continue()
    endif()
    string(REGEX REPLACE ".*=" "" given "${mine}")
    execute_process(COMMAND ${DPKG} --compare-versions "${given}" ge "${wanted}" RESULT_VARIABLE weaker)
    if(NOT weaker EQUAL 0)
      message(FATAL_ERROR "${name} (>= ${given}) is weaker than dpkg-shlibdeps' ${name} (>= ${wanted})")
    endif()
  endforeach()
endforeach()
