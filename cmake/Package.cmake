# Installation and the Debian package.
#
#   cmake --install build --prefix DIR     DIR/bin, DIR/libexec/<name>, DIR/share/doc/<name>
#   ./scripts/package                      build-package/<name>_<version>_<arch>.deb, under /usr
#
# The daemon goes to bin; the agent peer is a diagnostic tool, not a command for everyone's PATH,
# so it goes to libexec/<name>; the sample configuration is documentation the agent's operators
# copy and adapt, so it goes to the documentation folder with the README.
include(GNUInstallDirs)

# Installing (and packaging) takes what is built and builds nothing itself, so that the package
# test can pack the tree it runs in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS platform-viduvuda-ravadi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET agent-peer)
  install(TARGETS agent-peer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vexmoors_agent_plugin_cfg.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package version is the product version the program reports.
string(JSON DAEMON_PACKAGE_VERSION GET "${DAEMON_VERSION_INFO}" StringFileInfo ProductVersion)
string(JSON DAEMON_PACKAGE_VENDOR GET "${DAEMON_VERSION_INFO}" StringFileInfo ProductName)
set(DAEMON_PACKAGE_MAINTAINER "platform-viduvuda-ravadi maintainers <root@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${DAEMON_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-events plugin of the remote-monitoring agent")
set(CPACK_PACKAGE_DESCRIPTION
  "Watches services, installed packages, processes and disks and reports every change to the
monitoring agent over local sockets. Started by the agent; the agent peer in
/usr/libexec/${PROJECT_NAME} plays the agent's side for diagnosis.")
set(CPACK_PACKAGE_VENDOR "${DAEMON_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${DAEMON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Release binaries without their debug sections: a fraction of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# Depends is computed by dpkg-shlibdeps from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time by the child that resolves the call stacks of error answers, so not seen by
# dpkg-shlibdeps; without it the frames read "unknown" and everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdw1")
include(CPack)
