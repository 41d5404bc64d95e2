// The texts placed into the program at build time.
#pragma once

#include <string_view>

namespace common::app {

// The version-information record, a JSON text.
std::string_view BuildVersionInfo();
// The compile time in RFC 1123 form with a numeric zone.
std::string_view BuildCompileTime();
// The source revision; empty when the build did not set one.
std::string_view BuildCommitSHA();

}  // namespace common::app
