# Run by CPack once the files are installed into its staging directory and
# before the Debian package is made from them (CPACK_PRE_BUILD_SCRIPTS):
#
# - adds /usr/share/doc/quivant/changelog.Debian.gz, after checking that its
#   newest entry is this package's version;
# - adds the package's lintian overrides;
# - drops the LICENSE file, whose text the copyright file carries;
# - strips the sections that Debian's own builds strip from programs;
# - where dpkg-shlibdeps cannot be used (a cross build), sets Depends from the
#   program's ELF headers.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/quivant)
set(program ${root}/bin/quivant)

set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
file(STRINGS ${CPACK_QUIVANT_CHANGELOG_SOURCE} newest LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${version}")
if(NOT newest MATCHES "^quivant \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry must be for ${version}, "
                      "it is \"${newest}\"")
endif()
if(NOT CPACK_QUIVANT_CHANGELOG_GZ)
  message(FATAL_ERROR "The Debian package needs gzip for its changelog and manual page")
endif()
file(COPY ${CPACK_QUIVANT_CHANGELOG_GZ} DESTINATION ${doc})
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${CPACK_QUIVANT_PACKAGING_DIR}/debian/lintian-overrides
     ${root}/share/lintian/overrides/quivant)

file(REMOVE ${doc}/LICENSE)

execute_process(COMMAND ${CPACK_QUIVANT_STRIP} --strip-unneeded
                        --remove-section=.comment --remove-section=.note ${program}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CPACK_QUIVANT_STRIP} failed on ${program}:\n${err}")
endif()

if(CPACK_QUIVANT_DEPENDS_FROM_ELF)
  include(${CPACK_QUIVANT_PACKAGING_DIR}/elf_depends.cmake)
  quivant_elf_depends(${CPACK_QUIVANT_READELF} ${program} CPACK_DEBIAN_PACKAGE_DEPENDS)
  message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
