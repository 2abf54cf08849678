# Formats the manual page with every groff warning turned on and fails on any
# output; then checks that every fatal message the program can print is
# documented word for word.
#
# -DGROFF=<groff or empty> -DPAGE=<quivant.1> -DSOURCES=<src directory>

if(NOT GROFF)
  message("SKIPPED: groff is not installed")
  return()
endif()

execute_process(COMMAND ${GROFF} -ww -man -z ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${PAGE} (exit ${rc}):\n${out}${err}")
endif()

# The page as a reader sees it, without hyphenation or highlighting, with
# every run of white space as one blank so that line breaks do not matter.
execute_process(COMMAND ${GROFF} -man -Tascii -rHY=0 -P-cbou ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}:\n${err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")

file(GLOB_RECURSE sources ${SOURCES}/*.cpp)
set(missing "")
set(found 0)
foreach(source IN LISTS sources)
  file(READ ${source} code)
  # The table of stops: {Error::name, N, "text", ...}
  string(REGEX MATCHALL "{Error::[a-z_]+, +([0-9]+), \"[^\"]*\"" calls "${code}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^[^0-9]*([0-9]+), \"([^\"]*)\"$" "*** ERROR \\1: \\2" message "${call}")
    math(EXPR found "${found} + 1")
    string(FIND "${text}" "${message}" at)
    if(at EQUAL -1)
      string(APPEND missing "\n  ${message}")
    endif()
  endforeach()
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "no fatal messages found under ${SOURCES}")
endif()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "messages of the program missing from ${PAGE}:${missing}")
endif()
