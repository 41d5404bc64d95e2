// Whether this build runs under a sanitizer (and so does every program it built). Sanitizer
// allocators map shadow and size-class regions as they go and keep freed memory in quarantine:
// mappings, address space and resident memory say nothing about leaks there, so tests check
// threads and descriptors only.
#pragma once

namespace support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace support
