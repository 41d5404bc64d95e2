# Installation and the Debian and RPM packages.
#
#   cmake --install build --prefix DIR     DIR/bin, DIR/libexec/<name>, DIR/share/{doc,man}
#   ./scripts/package --maintainer "Name <address>"
#                                          build-package/<name>_<version>_<arch>.deb and
#                                          build-package/<name>-<version>-1.<arch>.rpm, under /usr
#
# The daemon goes to bin; the agent peer is a diagnostic tool, not a command for everyone's PATH,
# so it goes to libexec/<name>; the sample configuration is documentation the agent's operators
# copy and adapt, so it goes to the documentation folder with the README.
include(GNUInstallDirs)

# Installing (and packaging) takes what is built and builds nothing itself, so that the package
# test can pack the tree it runs in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The package version is the product version the program reports.
string(JSON DAEMON_PACKAGE_VERSION GET "${DAEMON_VERSION_INFO}" StringFileInfo ProductVersion)
string(JSON DAEMON_PACKAGE_VENDOR GET "${DAEMON_VERSION_INFO}" StringFileInfo ProductName)
string(JSON DAEMON_LEGAL_COPYRIGHT GET "${DAEMON_VERSION_INFO}" StringFileInfo LegalCopyright)
# A package names a real maintainer; cpack refuses to build one without (see
# cmake/PackageMaintainer.cmake). A build tree may leave it empty.
set(DAEMON_PACKAGE_MAINTAINER "" CACHE STRING "maintainer of the packages: Name <address>")

# Documentation a distribution expects beside the program: the copyright file and the manual page
# (compressed as the distribution's tools do, gzip -9n: no name, no time); the changelogs name the
# maintainer and are written when a package is made.
set(pkg_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${pkg_doc}/copyright @ONLY)
find_program(SCDOC scdoc REQUIRED)
set(man_source ${CMAKE_SOURCE_DIR}/packaging/man/${PROJECT_NAME}.8.scd)
add_custom_command(
  OUTPUT ${pkg_doc}/${PROJECT_NAME}.8.gz
  COMMAND sh -c "'${SCDOC}' < '${man_source}' | gzip -9n > '${pkg_doc}/${PROJECT_NAME}.8.gz'"
  DEPENDS ${man_source}
  COMMENT "manual page"
  VERBATIM)
add_custom_target(package_doc ALL DEPENDS ${pkg_doc}/${PROJECT_NAME}.8.gz)

# Stripping as the distribution's tools do: debug sections, and the compiler's .comment and
# .note sections that no program reads. CMAKE_STRIP is read in the folder of each installed
# target, hence the cache entry.
# The target's strip first (a cross build's programs are not the machine's).
find_program(DAEMON_SYSTEM_STRIP NAMES ${CMAKE_LIBRARY_ARCHITECTURE}-strip strip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/release-strip.in ${CMAKE_BINARY_DIR}/release-strip
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE)
set(CMAKE_STRIP ${CMAKE_BINARY_DIR}/release-strip CACHE FILEPATH "strip for installed programs" FORCE)

install(TARGETS platform-viduvuda-ravadi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET agent-peer)
  install(TARGETS agent-peer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vexmoors_agent_plugin_cfg.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${pkg_doc}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg_doc}/${PROJECT_NAME}.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)


set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${DAEMON_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-events plugin of the remote-monitoring agent")
# Lines of at most 80 columns: dpkg shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION
  "Watches services, installed packages, processes and disks and reports every
change to the monitoring agent over local sockets. Started by the agent; the
agent peer in /usr/libexec/${PROJECT_NAME} plays the agent's side for
diagnosis.")
set(CPACK_PACKAGE_VENDOR "${DAEMON_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${DAEMON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Release binaries without their debug sections: a fraction of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageMaintainer.cmake)
# cpack sees only CPACK_ variables.
set(CPACK_DAEMON_CHANGELOG_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/changelog.in)
set(CPACK_DAEMON_COMPILE_TIME "${DAEMON_COMPILE_TIME}")
set(CPACK_DAEMON_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)

# The target's architecture (cmake/Architecture.cmake), not the building machine's, which is
# what cpack would ask dpkg and uname for.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DAEMON_DEB_ARCH})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${DAEMON_RPM_ARCH})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the shared libraries the programs link (none when
# they are linked statically).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "System Environment/Daemons")
set(CPACK_RPM_PACKAGE_URL "")
# rpm's own ownership of the standard folders: the package owns only its own.
# No /usr/lib/.build-id links: they would clash with other packages' on a real rpm system for
# nothing, as the programs carry no debug information.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/libexec /usr/share/man /usr/share/man/man8 /usr/share/doc)
include(CPack)
