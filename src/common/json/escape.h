// The two JSON string writers: the one of Marshal (HTML-safe) and the one of the JSON log format.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace common::json {

// Appends s as a quoted JSON string the way Marshal writes it: " and \ escaped; \b \f \n \r \t
// as short escapes; other control bytes as \u00xx (lower-case hex); <, > and & as \u003c,
// \u003e and \u0026; U+2028 and U+2029 escaped; each invalid UTF-8 byte as \ufffd; everything
// else, DEL included, as it is.
void AppendString(std::string& out, std::string_view s);

// Appends s as a quoted JSON string for log records: " and \ escaped; \n \r \t short; other
// control bytes as \u00xx; each invalid UTF-8 byte as \ufffd; no HTML or U+2028 escaping.
void AppendLogString(std::string& out, std::string_view s);

namespace detail {

// Appends a float64 the way Marshal writes numbers; NaN and infinities are an error.
errors::Error AppendFloat(std::string& out, double v);

// Appends the JSON text raw with white space outside strings removed and the Marshal escapes
// of <, >, &, U+2028, U+2029 applied; raw must be exactly one valid value.
errors::Error AppendCompact(std::string& out, std::string_view raw);

}  // namespace detail
}  // namespace common::json
