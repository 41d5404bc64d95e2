// Comparison of texts without regard to letter case, by Unicode simple case folding: "K", "k"
// and the Kelvin sign match, as do "S", "s" and the long s; invalid UTF-8 bytes compare as U+FFFD.
#pragma once

#include <string_view>

namespace common::json {

bool EqualFold(std::string_view a, std::string_view b);

// The smallest character that r matches without regard to case (r itself when none).
char32_t FoldRune(char32_t r);

}  // namespace common::json
