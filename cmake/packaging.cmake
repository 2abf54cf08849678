# Installation layout and the Debian package.
#
#   cmake --install <build> --prefix <prefix>   installs the program, its
#                                                manual page and its documents
#   cd <build> && cpack -G DEB                   builds quivant_<version>-1_<arch>.deb

include(GNUInstallDirs)

install(TARGETS quivant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/quivant.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quivant)

set(CPACK_PACKAGE_NAME quivant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUIVANT authors")
set(CPACK_PACKAGE_CONTACT "QUIVANT authors")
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QUIVANT authors")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack's dependency scan needs dpkg-shlibdeps (dpkg-dev) and file(1).
find_program(QUIVANT_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUIVANT_FILE_UTILITY file)
if(QUIVANT_DPKG_SHLIBDEPS AND QUIVANT_FILE_UTILITY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The program needs only the C and C++ run-time libraries.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)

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
  # An install puts the program, the manual page and the documents in place.
  add_test(NAME doc.install_layout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-layout-test
                   -P ${PROJECT_SOURCE_DIR}/tests/doc/install_layout_test.cmake)
endif()
