// Whether this build runs under a sanitizer (and so does every program it built). Sanitizer
// allocators map shadow and size-class regions as they go and keep freed memory in quarantine:
// mappings, address space and resident memory say nothing about leaks there, so tests check
// threads and descriptors only.
#pragma once

#include "support/built_program.h"

namespace support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Whether a built program's mappings, address space and resident memory are its own: not under a
// sanitizer, nor under user-mode emulation, where most of them are the emulator's (its translated
// code grows with every path the program takes). Where they are not, tests compare threads and
// descriptors only.
inline bool MemoryFiguresAreOwn() { return !kSanitized && !Emulated(); }

}  // namespace support
