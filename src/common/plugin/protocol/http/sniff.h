#pragma once

#include <string>
#include <string_view>

namespace common::plugin::protocol::http {

// The media type of a body judged from its first 512 bytes by the WHATWG MIME sniffing
// signatures; "application/octet-stream" when nothing matches and the bytes are not text.
std::string DetectContentType(std::string_view data);

}  // namespace common::plugin::protocol::http
