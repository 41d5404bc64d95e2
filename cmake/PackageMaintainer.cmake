# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE), after its -D settings: a
# package names a real maintainer, and the changelogs that name it are written here, so that
# `cpack -D CPACK_PACKAGE_CONTACT=...` on a build tree gives the same packages as a configured
# maintainer. CPACK_DAEMON_DEBUG_PACKAGE (CPackDebugConfig.cmake) makes the debug packages.
if(NOT CPACK_PACKAGE_CONTACT MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR
    "A package needs its maintainer as \"Name <address>\", not \"${CPACK_PACKAGE_CONTACT}\": "
    "./scripts/package --maintainer \"Name <address>\", or configure with "
    "-DDAEMON_PACKAGE_MAINTAINER=\"Name <address>\".")
endif()

set(program_package "${CPACK_PACKAGE_NAME}")
set(release "${CPACK_RPM_PACKAGE_RELEASE}")
if(CPACK_DAEMON_DEBUG_PACKAGE)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_dir};${program_package};debug;/")
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGE_NAME "${program_package}-dbgsym")
    set(CPACK_DEBIAN_PACKAGE_SECTION debug)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${program_package} (= ${CPACK_PACKAGE_VERSION})")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_PACKAGE_NAME "${program_package}-debuginfo")
    set(CPACK_RPM_PACKAGE_GROUP "Development/Debug")
    set(CPACK_RPM_PACKAGE_REQUIRES "${program_package} = ${CPACK_PACKAGE_VERSION}-${release}")
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "debug symbols for ${program_package}")
  set(CPACK_PACKAGE_DESCRIPTION
    "The full debug information of the packaged programs, found by build id under
/usr/lib/debug/.build-id: debuggers then show every frame's file, line and
variables, and the daemon's call stacks every frame's file and line.")
endif()
# The RPM package says the same as the Debian package; rpm's summaries start with a capital.
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")

# Every file's time and the packages' own is the build's compile time, unless the caller chose
# one: the same tree packs to the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DAEMON_COMPILE_EPOCH}")
endif()

set(DAEMON_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(DAEMON_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(DAEMON_COMPILE_TIME "${CPACK_DAEMON_COMPILE_TIME}")
set(files_dir "${CPACK_PACKAGE_DIRECTORY}/package-files/${CPACK_GENERATOR}/${CPACK_PACKAGE_NAME}")
file(REMOVE_RECURSE "${files_dir}")
file(MAKE_DIRECTORY "${files_dir}/doc")

if(CPACK_GENERATOR STREQUAL "DEB")
  configure_file("${CPACK_DAEMON_CHANGELOG_TEMPLATE}" "${files_dir}/changelog" @ONLY)
  # gzip -9n: no name and no time in the header, as the distribution's tools compress.
  execute_process(COMMAND gzip -9n INPUT_FILE "${files_dir}/changelog"
    OUTPUT_FILE "${files_dir}/doc/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
  # The tags lintian gets wrong for this package, each with its reason (Debian package only).
  file(MAKE_DIRECTORY "${files_dir}/lintian")
  set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(CPACK_INSTALLED_DIRECTORIES
    "${files_dir}/doc;${prefix}/share/doc/${CPACK_PACKAGE_NAME}"
    "${files_dir}/lintian;${prefix}/share/lintian/overrides")
  if(CPACK_DAEMON_DEBUG_PACKAGE)
    # The programs' package installs the copyright file; a package of its own carries it too.
    file(COPY_FILE "${CPACK_DAEMON_COPYRIGHT}" "${files_dir}/doc/copyright")
    file(COPY_FILE "${CPACK_DAEMON_DEBUG_LINTIAN_OVERRIDES}" "${files_dir}/lintian/${CPACK_PACKAGE_NAME}")
  else()
    file(COPY_FILE "${CPACK_DAEMON_LINTIAN_OVERRIDES}" "${files_dir}/lintian/${CPACK_PACKAGE_NAME}")
  endif()
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # "Wed, 01 Apr 2026 08:26:33 +0000" -> "Wed Apr 01 2026"
  string(REGEX REPLACE "^([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) .*$" "\\1 \\3 \\2 \\4"
    rpm_date "${DAEMON_COMPILE_TIME}")
  file(WRITE "${files_dir}/rpm-changelog"
    "* ${rpm_date} ${CPACK_PACKAGE_CONTACT} - ${CPACK_PACKAGE_VERSION}-${release}\n"
    "- Release ${CPACK_PACKAGE_VERSION} of the system-events plugin.\n")
  set(CPACK_RPM_CHANGELOG_FILE "${files_dir}/rpm-changelog")
  # The maintainer is the packager.
  list(JOIN CPACK_DAEMON_RPM_DEFINES "\n" CPACK_RPM_SPEC_MORE_DEFINE)
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "\n%define packager ${CPACK_PACKAGE_CONTACT}")
endif()
