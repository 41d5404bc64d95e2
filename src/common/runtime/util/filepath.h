// Lexical path operations with the rules of the platform's path package (slash-separated,
// cleaned results), so that derived names match what the agent and operators expect.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::runtime::util {

// Shortest equivalent path: collapses "//", removes "." elements and resolves ".." lexically.
// An empty path becomes ".".
std::string Clean(std::string_view path);

// Last element, trailing slashes ignored: "" -> ".", "///" -> "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned: "agent" -> ".", "/opt/x/agent" -> "/opt/x".
std::string Dir(std::string_view path);

// Extension of the last element, from its last dot: "a/b.log" -> ".log", "a.b/c" -> "".
std::string Ext(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);

// Absolute, cleaned form of path, relative paths taken from the working directory.
errors::Result<std::string> Abs(std::string_view path);

}  // namespace common::runtime::util
