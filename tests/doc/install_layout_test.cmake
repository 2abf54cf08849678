# Installs the build into a scratch prefix and checks that the program, the
# manual page and the documents land where users and the package expect them.
#
# -DBUILD_DIR=<build directory> -DPREFIX=<scratch prefix>

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit ${rc}):\n${out}${err}")
endif()

foreach(file bin/quivant share/man/man1/quivant.1 share/doc/quivant/README.md share/doc/quivant/LICENSE)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/quivant RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Syntax:  QUIVANT \\[/H\\] \\[/L\\] \\[/X\\] filespec")
  message(FATAL_ERROR "installed quivant does not show its help (exit ${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
