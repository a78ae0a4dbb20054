# Install rules: what `cmake --install` and the Debian package put under the prefix.
#   bin/                   brivo, brivoset, brivomnt, usrlift, mkbbs
#   share/man/man1/        their man pages (gzip-compressed)
#   share/brivo/           the sysop's files to copy into the door's directory: doit.sh,
#                          the help screens and an example brivo.mnu
#   share/doc/brivo/       the README and the sysop's guide
# Tests, benchmarks, fuzz targets and test helpers are never installed.
include(GNUInstallDirs)

install(TARGETS ${BRIVO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(BRIVO_MANPAGES)
  foreach(page ${BRIVO_MAN_PAGES})
    install(FILES ${BRIVO_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

install(PROGRAMS tools/doit.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/brivo)
install(FILES ${BRIVO_SYSOP_FILES_DIR}/BRIVOHLP.lst ${BRIVO_SYSOP_FILES_DIR}/BRIVOSCN.lst
              ${BRIVO_SYSOP_FILES_DIR}/brivohld.lst ${BRIVO_SYSOP_FILES_DIR}/brivo.mnu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brivo)

install(FILES README.md docs/sysop.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME mkbbs.md)
install(FILES setup/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME brivoset.md)
