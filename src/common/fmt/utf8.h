// UTF-8 reading and writing with Go's rules: an invalid byte is one error unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::fmt {

// Decodes the character at s[i] into r and returns its length in bytes; returns 0 when the byte
// at i does not start a valid, shortest-form sequence (surrogates and values past U+10FFFF are
// invalid). i must be inside s.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r);

// Appends r as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void AppendRune(std::string& out, char32_t r);

// s with each byte that does not start a valid sequence (DecodeRune gives 0) replaced by U+FFFD:
// what the JSON writer writes for it as \ufffd and the JSON reader gives back.
std::string ToValidUTF8(std::string_view s);

}  // namespace common::fmt
