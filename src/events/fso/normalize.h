// Path normalisation of watched file-system objects: %NAME% markers expand from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace events::fso {

// The first match of (%+\w+%) in path (RE2 semantics: \w is ASCII [0-9A-Za-z_]), or nothing.
std::optional<std::string_view> findEnvMarker(std::string_view path);

// Replaces every occurrence of match in path by the value of the environment variable named by
// marker less its surrounding '%'. An unset or empty variable leaves the path as it is; the flag
// says whether anything was replaced.
std::pair<std::string, bool> replaceEnvVariable(std::string_view path, std::string_view match,
                                                std::string_view marker);

// Expands the first %NAME% marker of path, if any, as replaceEnvVariable does.
std::pair<std::string, bool> isPathWithEnvVariable(std::string_view path);

// The key under which a watched path is stored and looked up: the first %NAME% marker expanded,
// trailing slashes removed.
std::string normalize(std::string_view path);

}  // namespace events::fso
