// Strict JSON syntax check of one value, done before any decoding so that malformed input
// changes nothing. Rejects what the JSON grammar rejects (leading zeros, comments, trailing
// commas, raw control characters in strings, a byte order mark, NaN) and nesting deeper than
// 10000; bytes that are not valid UTF-8 are accepted inside strings.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/errors/error.h"

namespace common::json::detail {

constexpr size_t kMaxDepth = 10000;

struct ScanResult {
  size_t begin = 0;        // first byte of the value
  size_t end = 0;          // just past the value
  errors::Error err;       // syntax error, or nullptr
  bool truncated = false;  // the input ended inside the value (err is set too)
};

size_t SkipSpace(std::string_view s, size_t pos);

// Checks the value that starts at pos after white space. A number at the very end of the input
// is complete; after the value nothing is looked at.
ScanResult ScanValue(std::string_view s, size_t pos);

// Checks that s holds exactly one value, with only white space around it.
errors::Error ValidateWhole(std::string_view s);

}  // namespace common::json::detail
