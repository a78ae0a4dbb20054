# The Debian package (scripts/package runs cpack in a release build): the tree of
# cmake/install.cmake under /usr. Depends comes from the programs' shared libraries
# (dpkg-shlibdeps: libc, libstdc++, ncursesw); the archivers and the ZMODEM programs that
# doit.sh starts are recommended, since a sysop may use others.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivo)
set(CPACK_PACKAGE_VERSION ${BRIVO_VERSION})
set(CPACK_PACKAGE_CONTACT "Brivo developers")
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
