// The splitting rule all line handlers share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common::procParser {

// Trims white space from text, splits it at every separator (an empty separator splits into
// single UTF-8 characters, an invalid byte alone), trims every piece and drops the empty ones.
std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator);

}  // namespace common::procParser
