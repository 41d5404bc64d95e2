# The distribution's hardening flags and a self-contained daemon.
#
# DAEMON_HARDENING: what dpkg-buildflags gives with hardening=+all (stack protector, fortified
# libc calls, format checks, read-only relocations bound at start) for the target architecture
# (DEB_HOST_ARCH, cmake/Architecture.cmake), for every optimised build that is not a sanitizer
# build. Its optimisation, debug and path-mapping flags are left out: the build type sets the
# former, DAEMON_RELATIVE_PATHS (CMakeLists.txt) maps paths from the source tree rather than from
# the directory cmake runs in.
#
# DAEMON_STATIC: the daemon and the agent peer are linked as static position-independent
# executables. They then run on any Linux of their architecture whatever its C library, the loader and the
# shared libraries map no pages of their own, and address space layout randomisation still
# applies. Nothing in the daemon needs the C library's dynamic parts (no user or host name
# lookups through NSS, no dlopen).
option(DAEMON_HARDENING "build with the distribution's hardening flags" ON)
option(DAEMON_STATIC "link the daemon and the agent peer as static PIE executables" ON)

if(SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(DAEMON_HARDENING OFF)
  set(DAEMON_STATIC OFF)
endif()

set(DAEMON_HARDENING_FLAGS "")
if(DAEMON_HARDENING)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(hardening_flags "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              DEB_HOST_ARCH=${DAEMON_DEB_ARCH}
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=)")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    list(APPEND hardening_flags ${flags})
  endforeach()
  list(REMOVE_DUPLICATES hardening_flags)
  string(JOIN " " DAEMON_HARDENING_FLAGS ${hardening_flags})
  message(STATUS "hardening flags: ${DAEMON_HARDENING_FLAGS}")
endif()

if(DAEMON_STATIC)
  # The static archive of zlib, so that the whole program can be linked statically; a tree
  # configured before keeps the shared library in its cache, which is looked up again.
  set(ZLIB_USE_STATIC_LIBS ON)
  foreach(var ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
    if("${${var}}" MATCHES "\\.so")
      unset(${var} CACHE)
    endif()
  endforeach()
endif()

# daemon_program(TARGET): a shipped program, static when DAEMON_STATIC is on.
function(daemon_program target)
  if(DAEMON_STATIC)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
