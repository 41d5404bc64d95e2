# shellcheck shell=bash
# Sourced by the shell tests and scripts/demo: how a program of a build tree is started, as
# tests/support/built_program.h does for the C++ tests. In a cross build the emulator's words are
# in BUILT_PROGRAM_EMULATOR (ctest sets it for every shell test; by hand, e.g.
# BUILT_PROGRAM_EMULATOR=qemu-aarch64-static); natively it is empty and programs start as they are.
#
#   run_built PROGRAM [ARGS...]                    runs a built program
#   env VAR=... "${BUILT_PREFIX[@]}" PROGRAM ...   the same words, for a command that runs another

read -ra BUILT_PREFIX <<<"${BUILT_PROGRAM_EMULATOR:-}"
run_built() { "${BUILT_PREFIX[@]}" "$@"; }
