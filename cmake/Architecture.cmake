# The target's architecture in the names the distributions use: Debian's (the hardening flags
# dpkg-buildflags gives for it, the .deb's Architecture) and rpm's (the .rpm's arch). A cross
# build (cmake/toolchains/) names its target processor; a native build names the machine's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(DAEMON_DEB_ARCH amd64)
  set(DAEMON_RPM_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(DAEMON_DEB_ARCH arm64)
  set(DAEMON_RPM_ARCH aarch64)
else()
  message(FATAL_ERROR "no package architecture known for processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
message(STATUS "target architecture: ${DAEMON_DEB_ARCH} (rpm ${DAEMON_RPM_ARCH})")
