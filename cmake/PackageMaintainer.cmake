# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE), after its -D settings: a
# package names a real maintainer, and the changelogs that name it are written here, so that
# `cpack -D CPACK_PACKAGE_CONTACT=...` on a build tree gives the same packages as a configured
# maintainer.
if(NOT CPACK_PACKAGE_CONTACT MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR
    "A package needs its maintainer as \"Name <address>\", not \"${CPACK_PACKAGE_CONTACT}\": "
    "./scripts/package --maintainer \"Name <address>\", or configure with "
    "-DDAEMON_PACKAGE_MAINTAINER=\"Name <address>\".")
endif()

set(DAEMON_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(DAEMON_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(DAEMON_COMPILE_TIME "${CPACK_DAEMON_COMPILE_TIME}")
set(files_dir "${CPACK_PACKAGE_DIRECTORY}/package-files/${CPACK_GENERATOR}")
file(MAKE_DIRECTORY "${files_dir}/doc")

if(CPACK_GENERATOR STREQUAL "DEB")
  configure_file("${CPACK_DAEMON_CHANGELOG_TEMPLATE}" "${files_dir}/changelog" @ONLY)
  # gzip -9n: no name and no time in the header, as the distribution's tools compress.
  execute_process(COMMAND gzip -9n INPUT_FILE "${files_dir}/changelog"
    OUTPUT_FILE "${files_dir}/doc/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
  # The tags lintian gets wrong for this package, each with its reason (Debian package only).
  file(MAKE_DIRECTORY "${files_dir}/lintian")
  file(COPY_FILE "${CPACK_DAEMON_LINTIAN_OVERRIDES}" "${files_dir}/lintian/${CPACK_PACKAGE_NAME}")
  set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(CPACK_INSTALLED_DIRECTORIES
    "${files_dir}/doc;${prefix}/share/doc/${CPACK_PACKAGE_NAME}"
    "${files_dir}/lintian;${prefix}/share/lintian/overrides")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # "Wed, 01 Apr 2026 08:26:33 +0000" -> "Wed Apr 01 2026"
  string(REGEX REPLACE "^([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) .*$" "\\1 \\3 \\2 \\4"
    rpm_date "${DAEMON_COMPILE_TIME}")
  file(WRITE "${files_dir}/rpm-changelog"
    "* ${rpm_date} ${CPACK_PACKAGE_CONTACT} - ${CPACK_PACKAGE_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}\n"
    "- Release ${CPACK_PACKAGE_VERSION} of the system-events plugin.\n")
  set(CPACK_RPM_CHANGELOG_FILE "${files_dir}/rpm-changelog")
endif()
