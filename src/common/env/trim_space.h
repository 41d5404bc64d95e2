// Removing white space the way command output and unit files are read: Unicode white space, not
// just the ASCII blanks isspace knows.
#pragma once

#include <string_view>

namespace common::env {

// Whether r is Unicode white space (tab to carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);

// s without leading and trailing white space. Invalid UTF-8 bytes are never white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace common::env
