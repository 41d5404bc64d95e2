// Upper-case forms for comparing service names without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace events::service {

// s with every character replaced by its Unicode simple uppercase mapping (one character for
// one: "ß" stays, "ſ" becomes "S"); an invalid UTF-8 byte becomes U+FFFD.
std::string ToUpper(std::string_view s);

}  // namespace events::service
