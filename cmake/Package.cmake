# Installation and the Debian and RPM packages.
#
#   cmake --install build --prefix DIR     DIR/libexec/<name>, DIR/share/{doc,man} and the
#                                          debug files in DIR/lib/debug/.build-id (only the
#                                          former with --component program, only the latter
#                                          with --component debug)
#   ./scripts/package --maintainer "Name <address>"
#                                          build-package/<name>_<version>_<arch>.deb,
#                                          build-package/<name>-<version>-1.<arch>.rpm and their
#                                          debug packages (<name>-dbgsym, <name>-debuginfo)
#
# The sample configuration is documentation the agent's operators copy and adapt, so it goes to
# the documentation folder with the README.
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
# (compressed as the distribution's tools do, gzip -9n: no name, no time; dated by the build's
# compile time, not the day it was made); the changelogs name the maintainer and are written when a
# package is made.
set(pkg_doc ${CMAKE_BINARY_DIR}/package-doc)
# The copyright file names every library linked into the programs, with its license; the texts
# of the GNU licenses among them come from the build machine's copies.
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${pkg_doc}/copyright.head @ONLY)
file(READ ${pkg_doc}/copyright.head copyright_text)
foreach(license IN ITEMS GPL-2 GPL-3 LGPL-2.1 LGPL-3)
  execute_process(COMMAND sed -e "s/^$/./" -e "s/^/ /" /usr/share/common-licenses/${license}
    OUTPUT_VARIABLE license_text COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND copyright_text "\nLicense: ${license}\n${license_text}")
endforeach()
file(WRITE ${pkg_doc}/copyright.new "${copyright_text}")
configure_file(${pkg_doc}/copyright.new ${pkg_doc}/copyright COPYONLY)
execute_process(COMMAND date -u -d "${DAEMON_COMPILE_TIME}" +%s
  OUTPUT_VARIABLE DAEMON_COMPILE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
find_program(SCDOC scdoc REQUIRED)
set(man_source ${CMAKE_SOURCE_DIR}/packaging/man/${PROJECT_NAME}.8.scd)
add_custom_command(
  OUTPUT ${pkg_doc}/${PROJECT_NAME}.8.gz
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DAEMON_COMPILE_EPOCH}
          sh -c "'${SCDOC}' < '${man_source}' | gzip -9n > '${pkg_doc}/${PROJECT_NAME}.8.gz'"
  DEPENDS ${man_source}
  COMMENT "manual page"
  VERBATIM)

# The shipped programs, all in libexec/<name>: the agent starts the daemon by its path, the daemon
# finds its helpers beside it, and nobody starts any of them by hand, so none belongs on PATH.
# Each is installed as packaging/split-debug makes it: stripped, with its function names
# compressed in .gnu_debugdata, its full debug information in a file of the debug packages named
# by its build id. The link map records which archives went in, for the list of embedded
# libraries.
set(DAEMON_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(release_debug_dir ${CMAKE_BINARY_DIR}/release-debug)
file(MAKE_DIRECTORY ${release_dir} ${release_debug_dir}/.build-id)
set(release_outputs "")
set(release_maps "")
foreach(target IN ITEMS platform-viduvuda-ravadi agent-peer frame-resolver)
  if(NOT TARGET ${target})
    continue()
  endif()
  target_link_options(${target} PRIVATE LINKER:--build-id=sha1 LINKER:-Map=${release_dir}/${target}.map)
  add_custom_command(
    OUTPUT ${release_dir}/${target}
    BYPRODUCTS ${release_dir}/${target}.build-id
    COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/split-debug ${CMAKE_OBJCOPY} ${CMAKE_NM}
            ${CMAKE_READELF} $<TARGET_FILE:${target}> ${release_dir}/${target} ${release_debug_dir}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/packaging/split-debug
    COMMENT "${target}: stripped copy and debug file"
    VERBATIM)
  install(PROGRAMS ${release_dir}/${target} DESTINATION ${DAEMON_INSTALL_PROGRAM_DIR} COMPONENT program)
  list(APPEND release_outputs ${release_dir}/${target})
  list(APPEND release_maps ${release_dir}/${target}.map)
endforeach()
install(DIRECTORY ${release_debug_dir}/.build-id DESTINATION lib/debug COMPONENT debug)

# The exact versions of the libraries linked into the programs (the archives the link maps name,
# and the Debian packages that hold them), so that an operator can tell whether a security
# advisory applies.
add_custom_command(
  OUTPUT ${pkg_doc}/buildinfo
  COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/embedded-libraries ${PROJECT_NAME}
          ${DAEMON_PACKAGE_VERSION} ${pkg_doc}/buildinfo ${release_maps}
  DEPENDS ${release_outputs} ${CMAKE_SOURCE_DIR}/packaging/embedded-libraries
  COMMENT "list of embedded libraries"
  VERBATIM)
# A sanitizer tree makes no package: it makes the packaged files only when asked
# (`cmake --build DIR --target package_files`).
if(SANITIZE)
  set(package_files_all "")
else()
  set(package_files_all ALL)
endif()
add_custom_target(package_files ${package_files_all}
  DEPENDS ${pkg_doc}/${PROJECT_NAME}.8.gz ${pkg_doc}/buildinfo ${release_outputs})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/vexmoors_agent_plugin_cfg.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${pkg_doc}/copyright ${pkg_doc}/buildinfo
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
install(FILES ${pkg_doc}/${PROJECT_NAME}.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
  COMPONENT program)


# Two cpack runs make four packages: CPackConfig.cmake the programs' packages (component
# "program"), CPackDebugConfig.cmake their debug packages (component "debug": <name>-dbgsym and
# <name>-debuginfo, the distributions' names), each of both kinds. cmake/PackageMaintainer.cmake
# tells them apart.
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${DAEMON_PACKAGE_VERSION})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system-events plugin of the remote-monitoring agent")
# Lines of at most 80 columns: dpkg shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION
  "Watches services, installed packages, processes and disks and reports every
change to the monitoring agent over local sockets. The agent starts it from
/usr/libexec/${PROJECT_NAME}; the agent peer there plays the
agent's side for diagnosis.")
set(CPACK_PACKAGE_VENDOR "${DAEMON_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${DAEMON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs are installed stripped (packaging/split-debug); a strip by cpack would take their
# function names.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageMaintainer.cmake)
# cpack sees only CPACK_ variables.
set(CPACK_DAEMON_CHANGELOG_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/changelog.in)
set(CPACK_DAEMON_COMPILE_TIME "${DAEMON_COMPILE_TIME}")
set(CPACK_DAEMON_COMPILE_EPOCH "${DAEMON_COMPILE_EPOCH}")
set(CPACK_DAEMON_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_DAEMON_DEBUG_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides-dbgsym)
set(CPACK_DAEMON_COPYRIGHT ${pkg_doc}/copyright)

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
# A static program requires no library: without this, rpm's scan adds rtld(GNU_HASH), which no
# system that lacks a dynamic loader provides, and the package would not install there.
set(CPACK_RPM_PACKAGE_AUTOREQ no)
# Definitions rpmbuild reads first (the packager and the changelog's file are added per package):
#  - no /usr/lib/.build-id links in the programs' package: the debug package carries the files
#    found by build id;
#  - nothing done to the installed files (rpm's own strip would take the function names, and the
#    programs of both kinds of package are the same bytes);
#  - reproducible: the build time and every file's time from SOURCE_DATE_EPOCH (the changelog's
#    date when it is not set), and no build host's name.
set(CPACK_DAEMON_RPM_DEFINES
  "%define _build_id_links none"
  "%define __spec_install_post %{nil}"
  "%define source_date_epoch_from_changelog 1"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _buildhost reproducible")
# rpm's own ownership of the standard folders: the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/libexec /usr/share/man /usr/share/man/man8 /usr/share/doc /usr/share/licenses
  /usr/lib/debug /usr/lib/debug/.build-id)
include(CPack)
file(WRITE ${CMAKE_BINARY_DIR}/CPackDebugConfig.cmake
  "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
  "set(CPACK_DAEMON_DEBUG_PACKAGE ON)\n")
