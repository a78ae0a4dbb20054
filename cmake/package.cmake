# The Debian package (scripts/package runs cpack in a release build): the tree of
# cmake/install.cmake under /usr. Depends comes from the programs' shared libraries
# (dpkg-shlibdeps: libc, libstdc++, ncursesw); the archivers and the ZMODEM programs that
# doit.sh starts are recommended, since a sysop may use others.
#
# The package's revision and maintainer come from the latest entry of its Debian changelog,
# cmake/debian/changelog ("brivo (VERSION-REVISION) ..." and its " -- Name <address>  date"
# line), whose version must be the door's: a new version needs a new entry.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog _changelog)
list(GET _changelog 0 _latest)
if(NOT _latest MATCHES "^brivo \\(([^)-]+)-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the first line is no \"brivo (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL BRIVO_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: its latest entry is ${CMAKE_MATCH_1}, the door is "
                      "${BRIVO_VERSION}: add an entry for ${BRIVO_VERSION}")
endif()
set(BRIVO_DEBIAN_REVISION ${CMAKE_MATCH_2})
foreach(_line ${_changelog})
  if(_line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(BRIVO_DEBIAN_MAINTAINER "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(NOT BRIVO_DEBIAN_MAINTAINER)
  message(FATAL_ERROR "cmake/debian/changelog: no \" -- Name <address>  date\" line")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivo)
set(CPACK_PACKAGE_VERSION ${BRIVO_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRIVO_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "${BRIVO_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline-mail (QWK) door for the TAG bulletin board system")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Brivo runs natively on Linux against a TAG installation's own files. A caller
picks message boards, an archiver and a transfer protocol, downloads a QWK
packet and later uploads a reply packet that the door posts into TAG's message
areas. The package holds the door (brivo), the sysop's editor (brivoset), the
area maintenance utility (brivomnt), the per-user record converter (usrlift)
and the builder of demonstration installations (mkbbs).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zip, unzip, arj, lrzsz")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
