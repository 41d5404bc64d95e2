// Header names on the wire: which are valid, and the canonical form names are stored under.
#pragma once

#include <string>
#include <string_view>

namespace common::plugin::protocol::http {

// True for a non-empty HTTP token (the characters a header name may hold).
bool ValidHeaderFieldName(std::string_view name);

// "x-request-id" -> "X-Request-Id": the first letter and every letter after a hyphen in upper
// case, all other letters in lower case. A name that is not a valid token is left unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True when a and b are equal apart from the case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace common::plugin::protocol::http
