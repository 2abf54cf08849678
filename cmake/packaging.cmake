# Installation layout, the Debian package and the Windows zip.
#
#   cmake --install <build> --prefix <prefix>   installs the program, its
#                                                manual page and its documents
#   cd <build> && cpack -G DEB                   builds quivant_<version>-1_<arch>.deb
#   cmake --build <build> --target windows_zip   (Windows builds) builds
#                                                quivant-<version>-win64.zip

include(GNUInstallDirs)

# The program is built as Debian builds its packages: stack protector,
# fortified C library calls, position-independent, read-only relocations
# bound at start-up. Not for the sanitizer and fuzzing builds, which bring
# their own run-time checks, nor for Windows.
if(NOT WIN32 AND NOT MSVC AND NOT QUIVANT_SANITIZE AND NOT QUIVANT_FUZZ
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  foreach(target quivant quivant_core)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -fPIE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endforeach()
  target_link_options(quivant PRIVATE -pie LINKER:-z,relro LINKER:-z,now)
endif()

# The manual page goes in gzipped, and so does the Debian changelog, both
# with gzip -9n: no name and no time stamp, so the same text gives the same
# bytes.
set(QUIVANT_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/quivant.1)
set(QUIVANT_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(QUIVANT_GENERATED ${CMAKE_BINARY_DIR}/packaging)
find_program(QUIVANT_GZIP gzip)
if(QUIVANT_GZIP)
  set(QUIVANT_MAN_PAGE_GZ ${QUIVANT_GENERATED}/quivant.1.gz)
  set(QUIVANT_CHANGELOG_GZ ${QUIVANT_GENERATED}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${QUIVANT_MAN_PAGE_GZ}
                     COMMAND ${CMAKE_COMMAND} -E copy ${QUIVANT_MAN_PAGE} ${QUIVANT_GENERATED}/quivant.1
                     COMMAND ${QUIVANT_GZIP} -9nf ${QUIVANT_GENERATED}/quivant.1
                     DEPENDS ${QUIVANT_MAN_PAGE} VERBATIM)
  add_custom_command(OUTPUT ${QUIVANT_CHANGELOG_GZ}
                     COMMAND ${CMAKE_COMMAND} -E copy ${QUIVANT_DEBIAN_DIR}/changelog
                             ${QUIVANT_GENERATED}/changelog.Debian
                     COMMAND ${QUIVANT_GZIP} -9nf ${QUIVANT_GENERATED}/changelog.Debian
                     DEPENDS ${QUIVANT_DEBIAN_DIR}/changelog VERBATIM)
  add_custom_target(quivant_compressed_docs ALL
                    DEPENDS ${QUIVANT_MAN_PAGE_GZ} ${QUIVANT_CHANGELOG_GZ})
else()
  set(QUIVANT_MAN_PAGE_GZ ${QUIVANT_MAN_PAGE})
endif()

set(QUIVANT_EXAMPLES ${PROJECT_SOURCE_DIR}/doc/examples/quivant-prune-generations.sh)

install(TARGETS quivant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUIVANT_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${QUIVANT_DEBIAN_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quivant)
install(FILES ${QUIVANT_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quivant/examples)

# FBB's nightly housekeeping hook, with the paths of the installed program,
# prune script and settings file written in as they are where it is
# installed (the package's prefix, or make install's). Never enabled by
# installing. Its settings file goes to /etc/default/quivant under the
# prefix /usr (the package's), else to <prefix>/etc/default/quivant, so
# that an install under another prefix never writes the host's /etc; one
# that is there already is the sysop's and stays as it is.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/doc/examples/quivant-prune-generations.sh
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quivant)
set(QUIVANT_HOOK_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/fbb/30_quivant.in)
set(QUIVANT_HOOK_SETTINGS ${PROJECT_SOURCE_DIR}/packaging/fbb/quivant.default)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(settings /etc/default/quivant)
  else()
    set(settings \"\${prefix}/etc/default/quivant\")
  endif()
  file(READ \"${QUIVANT_HOOK_TEMPLATE}\" hook)
  string(REPLACE @QUIVANT@ \"\${prefix}/${CMAKE_INSTALL_BINDIR}/quivant\" hook \"\${hook}\")
  string(REPLACE @PRUNE@ \"\${prefix}/${CMAKE_INSTALL_DATAROOTDIR}/quivant/quivant-prune-generations.sh\" hook \"\${hook}\")
  string(REPLACE @SETTINGS@ \"\${settings}\" hook \"\${hook}\")
  set(dir \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATAROOTDIR}/quivant/fbb\")
  file(MAKE_DIRECTORY \"\${dir}\")
  file(WRITE \"\${dir}/30_quivant\" \"\${hook}\")
  file(CHMOD \"\${dir}/30_quivant\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  message(STATUS \"Installing: \${dir}/30_quivant\")
  set(conf \"\$ENV{DESTDIR}\${settings}\")
  if(EXISTS \"\${conf}\" OR IS_SYMLINK \"\${conf}\")
    message(STATUS \"Keeping: \${conf} (the sysop's settings)\")
  else()
    get_filename_component(conf_dir \"\${conf}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${conf_dir}\")
    file(COPY_FILE \"${QUIVANT_HOOK_SETTINGS}\" \"\${conf}\")
    file(CHMOD \"\${conf}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS \"Installing: \${conf}\")
  endif()
")

set(CPACK_PACKAGE_NAME quivant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUIVANT authors")
set(CPACK_PACKAGE_CONTACT "QUIVANT authors <quivant@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sort, clean and analyse the White Pages database of an FBB BBS")
# Control-file lines: CPack indents each one as an extended description line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "QUIVANT is a batch maintenance utility for the sysop of an FBB packet-radio"
  "bulletin board. It rewrites the board's White Pages database (WP.SYS) in"
  "callsign order, cleans and repairs the home BBS addresses, moves unusable"
  "records to an erased-records file that grows from run to run, and brings"
  "names, zip codes and QTHs into a standard form. On request it writes a"
  "listing, a prefix summary and an HROUTE file. The old database is kept as"
  "the newest of up to 256 backup generations. Run it while the BBS is stopped.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
# The hook's settings are the sysop's: dpkg keeps an edited copy across
# upgrades (packaging/debian/conffiles).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUIVANT_DEBIAN_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# packaging/deb_staging.cmake finishes the staged files: the changelog, no
# second licence file, stripped sections, and Depends where it is needed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_staging.cmake)
set(CPACK_QUIVANT_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_QUIVANT_CHANGELOG_SOURCE ${QUIVANT_DEBIAN_DIR}/changelog)
set(CPACK_QUIVANT_CHANGELOG_GZ ${QUIVANT_CHANGELOG_GZ})
set(CPACK_QUIVANT_STRIP ${CMAKE_STRIP})
set(CPACK_QUIVANT_READELF ${CMAKE_READELF})

# CPack's dependency scan needs dpkg-shlibdeps (dpkg-dev) and file(1), and the
# target's libraries installed as dpkg packages of the target architecture,
# which a cross build does not have; there the Depends line is read from the
# program's ELF headers (packaging/elf_depends.cmake).
find_program(QUIVANT_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUIVANT_FILE_UTILITY file)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(NOT QUIVANT_DEBIAN_ARCH)
    message(FATAL_ERROR "The toolchain file names no Debian architecture (QUIVANT_DEBIAN_ARCH)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUIVANT_DEBIAN_ARCH})
  set(CPACK_QUIVANT_DEPENDS_FROM_ELF ON)
elseif(QUIVANT_DPKG_SHLIBDEPS AND QUIVANT_FILE_UTILITY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_QUIVANT_DEPENDS_FROM_ELF ON)
endif()

include(CPack)

# The Windows zip: the program with the Windows user guide and the licence.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUIVANT_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/quivant-${PROJECT_VERSION}-win64.zip)
  else()
    set(QUIVANT_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/quivant-${PROJECT_VERSION}-win32.zip)
  endif()
  add_custom_command(OUTPUT ${QUIVANT_WINDOWS_ZIP}
                     COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:quivant>
                             -DREADME=${PROJECT_SOURCE_DIR}/doc/windows/README.txt
                             -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
                             -DSTAGE=${CMAKE_BINARY_DIR}/windows-zip
                             -DZIP=${QUIVANT_WINDOWS_ZIP}
                             -P ${PROJECT_SOURCE_DIR}/packaging/windows_zip.cmake
                     DEPENDS quivant ${PROJECT_SOURCE_DIR}/doc/windows/README.txt
                             ${PROJECT_SOURCE_DIR}/LICENSE
                             ${PROJECT_SOURCE_DIR}/packaging/windows_zip.cmake
                     VERBATIM)
  add_custom_target(windows_zip DEPENDS ${QUIVANT_WINDOWS_ZIP})
endif()

if(QUIVANT_TESTS OR BUILD_TESTING)
  enable_testing()
  # The manual page must format without a single warning.
  find_program(QUIVANT_GROFF groff)
  add_test(NAME doc.man_page
           COMMAND ${CMAKE_COMMAND} -DGROFF=${QUIVANT_GROFF}
                   -DPAGE=${PROJECT_SOURCE_DIR}/doc/quivant.1
                   -DSOURCES=${PROJECT_SOURCE_DIR}/src
                   -P ${PROJECT_SOURCE_DIR}/tests/doc/man_page_test.cmake)
  set_tests_properties(doc.man_page PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  # An install puts the program, the manual page and the documents in place;
  # a cross build's program runs under the emulator.
  add_test(NAME doc.install_layout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-layout-test
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DGZIP=${QUIVANT_GZIP}
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -P ${PROJECT_SOURCE_DIR}/tests/doc/install_layout_test.cmake)
  # The README's pruning snippet does what it says.
  find_program(QUIVANT_SH sh)
  if(QUIVANT_SH)
    add_test(NAME doc.prune_generations
             COMMAND ${QUIVANT_SH} ${PROJECT_SOURCE_DIR}/tests/doc/prune_generations_test.sh
                     ${PROJECT_SOURCE_DIR}/doc/examples/quivant-prune-generations.sh
                     ${PROJECT_SOURCE_DIR}/README.md)
    # FBB's maintenance hook as the supervisor runs it, with a stand-in for
    # fbbgetconf and the real program.
    if(NOT CMAKE_CROSSCOMPILING)
      add_test(NAME doc.maintenance_hook
               COMMAND ${QUIVANT_SH} ${PROJECT_SOURCE_DIR}/tests/support/own_pids.sh
                       bash ${PROJECT_SOURCE_DIR}/tests/doc/maintenance_hook_test.sh
                       ${PROJECT_SOURCE_DIR}/packaging/fbb/30_quivant.in $<TARGET_FILE:quivant>
                       ${PROJECT_SOURCE_DIR}/doc/examples/quivant-prune-generations.sh)
    endif()
  endif()
  # The package keeps an edited /etc/default/quivant across an upgrade.
  if(NOT CMAKE_CROSSCOMPILING AND QUIVANT_SH)
    add_test(NAME doc.conffile_upgrade
             COMMAND ${QUIVANT_SH} ${PROJECT_SOURCE_DIR}/tests/doc/conffile_upgrade_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(doc.conffile_upgrade PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
  # The Depends line read from the ELF headers is never weaker than the one
  # dpkg-shlibdeps gives, on the native program where both can be had.
  if(NOT CMAKE_CROSSCOMPILING AND QUIVANT_DPKG_SHLIBDEPS AND CMAKE_READELF)
    add_test(NAME doc.package_depends
             COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
                     -DSHLIBDEPS=${QUIVANT_DPKG_SHLIBDEPS}
                     -DPROGRAM=$<TARGET_FILE:quivant>
                     -DSCRATCH=${CMAKE_BINARY_DIR}/package-depends-test
                     -DPACKAGING_DIR=${PROJECT_SOURCE_DIR}/packaging
                     -P ${PROJECT_SOURCE_DIR}/tests/doc/package_depends_test.cmake)
  endif()
endif()
