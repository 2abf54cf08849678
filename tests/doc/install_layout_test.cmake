# Installs the build into a scratch prefix and checks that the program, the
# manual page and the documents land where users and the package expect them.
#
# -DBUILD_DIR=<build directory> -DPREFIX=<scratch prefix>
# -DSOURCE_DIR=<source tree> -DGZIP=<gzip, or empty where it is missing>
# -DEMULATOR=<what runs a cross build's program, or empty>

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit ${rc}):\n${out}${err}")
endif()

set(doc share/doc/quivant)
set(examples quivant-prune-generations.sh)
set(hook share/quivant/fbb/30_quivant)
set(prune share/quivant/quivant-prune-generations.sh)
# Under any prefix but /usr the hook's settings go below the prefix, never
# to the host's /etc.
set(settings etc/default/quivant)
if(GZIP)
  set(man_page share/man/man1/quivant.1.gz)
else()
  set(man_page share/man/man1/quivant.1)
endif()

# Exactly these files, each a copy of its source (the manual page once
# unpacked).
set(expected bin/quivant ${man_page} ${doc}/README.md ${doc}/LICENSE ${doc}/copyright ${hook} ${prune} ${settings})
foreach(example IN LISTS examples)
  list(APPEND expected ${doc}/examples/${example})
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

set(sources "README.md=${doc}/README.md" "LICENSE=${doc}/LICENSE"
            "packaging/debian/copyright=${doc}/copyright"
            "doc/examples/quivant-prune-generations.sh=${prune}"
            "packaging/fbb/quivant.default=${settings}")
foreach(example IN LISTS examples)
  list(APPEND sources "doc/examples/${example}=${doc}/examples/${example}")
endforeach()
foreach(pair IN LISTS sources)
  string(REGEX REPLACE "=.*" "" source "${pair}")
  string(REGEX REPLACE ".*=" "" target "${pair}")
  file(SHA256 ${SOURCE_DIR}/${source} want)
  file(SHA256 ${PREFIX}/${target} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "${target} is not a copy of ${source}")
  endif()
endforeach()

if(GZIP)
  # gzip -9n: no file name and no time stamp in the header (bytes 3 and 4-7),
  # so the same page always gives the same bytes.
  file(READ ${PREFIX}/${man_page} header LIMIT 8 HEX)
  if(NOT header STREQUAL "1f8b080000000000")
    message(FATAL_ERROR "${man_page} has a name or a time stamp in its gzip header: ${header}")
  endif()
  execute_process(COMMAND ${GZIP} -dc ${PREFIX}/${man_page}
                  RESULT_VARIABLE rc OUTPUT_FILE ${PREFIX}/unpacked.1)
  file(SHA256 ${SOURCE_DIR}/doc/quivant.1 want)
  file(SHA256 ${PREFIX}/unpacked.1 got)
  if(NOT rc EQUAL 0 OR NOT want STREQUAL got)
    message(FATAL_ERROR "${man_page} does not unpack to doc/quivant.1")
  endif()
endif()

# The copyright file is in Debian's machine-readable form and names the
# licence of LICENSE with its full text.
file(READ ${PREFIX}/${doc}/copyright copyright)
file(STRINGS ${SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX "^Copyright \\(c\\) ")
list(GET license_lines 0 license_holder)
string(REGEX REPLACE "^Copyright \\(c\\) " "" license_holder "${license_holder}")
set(head "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
string(FIND "${copyright}" "${head}" at_head)
string(FIND "${copyright}" "\nFiles: *\nCopyright: ${license_holder}\nLicense: Expat\n" at_files)
string(FIND "${copyright}" "\nLicense: Expat\n Permission is hereby granted" at_text)
if(NOT at_head EQUAL 0 OR at_files LESS 0 OR at_text LESS 0)
  message(FATAL_ERROR "${doc}/copyright is not a DEP-5 file for \"${license_holder}\" under Expat:\n${copyright}")
endif()
# The licence text as a DEP-5 field: each line indented, empty lines as " .".
file(READ ${SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby" at)
string(SUBSTRING "${license}" ${at} -1 license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
string(FIND "${copyright}" "\n ${license}" at REVERSE)
string(LENGTH "${copyright}" copyright_length)
string(LENGTH "\n ${license}" license_length)
math(EXPR end "${at} + ${license_length}")
if(at LESS 0 OR NOT end EQUAL copyright_length)
  message(FATAL_ERROR "${doc}/copyright does not end with the text of LICENSE")
endif()

# The maintenance hook: the template with the installed program's, prune
# script's and settings file's paths written in, executable.
file(READ ${SOURCE_DIR}/packaging/fbb/30_quivant.in want)
string(REPLACE @QUIVANT@ "${PREFIX}/bin/quivant" want "${want}")
string(REPLACE @PRUNE@ "${PREFIX}/${prune}" want "${want}")
string(REPLACE @SETTINGS@ "${PREFIX}/${settings}" want "${want}")
file(READ ${PREFIX}/${hook} got)
if(NOT want STREQUAL got)
  message(FATAL_ERROR "${hook} is not the template with the installed paths")
endif()
execute_process(COMMAND test -x ${PREFIX}/${hook} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${hook} is not executable")
endif()

# A settings file already there is the sysop's: a second install keeps it.
file(WRITE ${PREFIX}/${settings} "keep=100\n")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${PREFIX}/${settings} kept)
if(NOT rc EQUAL 0 OR NOT kept STREQUAL "keep=100\n")
  message(FATAL_ERROR "a second install did not keep the edited ${settings} (exit ${rc}):\n${kept}${out}${err}")
endif()
# Under /usr (in a DESTDIR) the settings are /etc/default/quivant.
set(staged ${PREFIX}-destdir)
file(REMOVE_RECURSE ${staged})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${staged} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(STRINGS ${staged}/usr/${hook} settings_line REGEX "^SETTINGS=")
if(NOT rc EQUAL 0 OR NOT EXISTS ${staged}/etc/default/quivant OR NOT settings_line STREQUAL "SETTINGS='/etc/default/quivant'")
  message(FATAL_ERROR "an install under /usr does not put the settings in /etc/default/quivant (exit ${rc}): "
                      "${settings_line}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${staged})

execute_process(COMMAND ${EMULATOR} ${PREFIX}/bin/quivant RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Syntax:  QUIVANT \\[/H\\] \\[/L\\] \\[/X\\] filespec")
  message(FATAL_ERROR "installed quivant does not show its help (exit ${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
