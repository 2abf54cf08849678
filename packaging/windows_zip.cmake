# Makes the Windows zip: quivant.exe, README.txt and LICENSE.txt, the two text
# files with CR LF line ends as Windows editors expect.
#
# -DEXE=<quivant.exe> -DREADME=<README.txt source> -DLICENSE=<LICENSE>
# -DSTAGE=<scratch directory> -DZIP=<zip to write>

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY_FILE ${EXE} ${STAGE}/quivant.exe)

# Sources may have either line end; the zip gets CR LF only.
function(write_crlf source target)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target} "${text}")
endfunction()
write_crlf(${README} ${STAGE}/README.txt)
write_crlf(${LICENSE} ${STAGE}/LICENSE.txt)

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip
                        quivant.exe README.txt LICENSE.txt
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${ZIP}:\n${err}")
endif()
file(REMOVE_RECURSE ${STAGE})
message(STATUS "Windows zip: ${ZIP}")
