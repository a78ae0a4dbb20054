# Install rules: what `cmake --install` and the Debian package put under the prefix.
#   bin/                   brivo, brivoset, brivomnt, usrlift, mkbbs
#   share/man/man1/        their man pages (gzip-compressed)
#   share/brivo/           the sysop's files to copy into the door's directory: doit.sh,
#                          the help screens and an example brivo.mnu
#   share/doc/brivo/       the README, the sysop's guide, the licence in Debian's copyright
#                          format (copyright; the full text is LICENSE, the GPL version 3,
#                          which Debian keeps as /usr/share/common-licenses/GPL-3) and, in
#                          the Debian package (-DBRIVO_DEBIAN_PACKAGE=ON, as scripts/package
#                          builds it), the package's changelog.Debian.gz
#   share/lintian/overrides/brivo   (the Debian package only) lintian's tags that do not
#                          apply, with the reasons
# Tests, benchmarks, fuzz targets and test helpers are never installed.
include(GNUInstallDirs)

install(TARGETS ${BRIVO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(BRIVO_MANPAGES)
  foreach(page ${BRIVO_MAN_PAGES})
    install(FILES ${BRIVO_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

install(PROGRAMS testbbs/doit.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/brivo)
install(FILES ${BRIVO_SYSOP_FILES_DIR}/BRIVOHLP.lst ${BRIVO_SYSOP_FILES_DIR}/BRIVOSCN.lst
              ${BRIVO_SYSOP_FILES_DIR}/brivohld.lst ${BRIVO_SYSOP_FILES_DIR}/brivo.mnu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brivo)

install(FILES README.md docs/sysop.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME mkbbs.md)
install(FILES setup/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME brivoset.md)
install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

option(BRIVO_DEBIAN_PACKAGE "Install what only the Debian package holds (changelog, lintian overrides)" OFF)
if(BRIVO_DEBIAN_PACKAGE)
  # Compressed the Debian way: best compression, no name or time stamp in the header.
  set(_changelog_gz ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
    COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\""
            ${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${_changelog_gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
    COMMENT "changelog.Debian.gz"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${_changelog_gz})
  install(FILES ${_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # lintian's tags that do not apply, each with its reason.
  install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME brivo)
endif()
