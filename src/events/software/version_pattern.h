// The version pattern \d+.\d+.\d+ applied to the agent product's version text. The dots are
// deliberately not escaped: each matches any one character but a line feed, so "2-0-105" and
// "12345" are versions too, as the agent's inventory has always read them.
#pragma once

#include <optional>
#include <string_view>

namespace events::software {

// The leftmost match with greedy preference, as a backtracking engine finds it: "2.0.105.1234"
// gives "2.0.105", "v10.2.3-rc" gives "10.2.3". \d is ASCII only; "." takes a whole UTF-8
// character, or one byte of invalid UTF-8. Runs in time linear in the text.
std::optional<std::string_view> FindVersion(std::string_view text);

}  // namespace events::software
