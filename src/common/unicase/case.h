// Letter case by Unicode's simple (one character for one) mappings: comparing without regard to
// case, and upper-case forms. Invalid UTF-8 bytes count as U+FFFD. For protocol text where only
// ASCII letters have case, see the ASCII comparisons of the HTTP code instead.
#pragma once

#include <string>
#include <string_view>

namespace common::unicase {

// The smallest character that r matches without regard to case (r itself when none): "K", "k"
// and the Kelvin sign fold alike, as do "S", "s" and the long s.
char32_t FoldRune(char32_t r);
// r's simple uppercase mapping (r itself when none): "ſ" -> "S", "ß" stays.
char32_t UpperRune(char32_t r);

// Whether a and b are equal without regard to case, character by character (FoldRune).
bool EqualFold(std::string_view a, std::string_view b);

// s with every character replaced by UpperRune of it; an invalid UTF-8 byte becomes U+FFFD.
std::string ToUpper(std::string_view s);

}  // namespace common::unicase
