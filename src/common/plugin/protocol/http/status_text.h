#pragma once

#include <string_view>

namespace common::plugin::protocol::http {

// The standard reason phrase of an HTTP status ("OK", "Internal Server Error"); "" when the
// code has none.
std::string_view StatusText(int code);

}  // namespace common::plugin::protocol::http
