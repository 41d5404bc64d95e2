// The machine's host name, read once and kept for the life of the process.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace common::runtime::util {

// The host name; fallback when it cannot be read. Only a successful lookup is cached, so a
// failing lookup is tried again at the next call.
std::string Hostname(const std::string& fallback);

// Replaces the lookup (nullptr restores the system's) and forgets the cached name. For tests.
void SetHostnameLookup(std::function<std::optional<std::string>()> lookup);

}  // namespace common::runtime::util
