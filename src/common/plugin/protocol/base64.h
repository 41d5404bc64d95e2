#pragma once

#include <string>
#include <string_view>

namespace common::plugin::protocol {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string StdBase64Encode(std::string_view bytes);

}  // namespace common::plugin::protocol
