# Cross build for 64-bit Arm Linux on a Debian x86-64 machine (./scripts/setup --arch arm64):
# Debian's cross compiler, and the arm64 libraries installed beside the machine's own (multiarch:
# headers in /usr/include, libraries in /usr/lib/aarch64-linux-gnu), so no separate sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The test programs, and every built program a test starts, run under user-mode emulation: no
# system-wide registration of the emulator for arm64 programs is needed or assumed.
find_program(DAEMON_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DAEMON_QEMU_AARCH64})
