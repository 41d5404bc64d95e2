// The splitting rule all line handlers share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/env/trim_space.h"
#include "common/fmt/utf8.h"

namespace common::procParser {

// Calls each(piece) with every piece SplitTrimmed gives, in order, as views into text: for
// readers that look at a few pieces and need not allocate them all.
template <typename Each>
void ForEachTrimmedPiece(std::string_view text, std::string_view separator, Each each) {
  text = env::TrimSpace(text);
  if (text.empty()) return;
  auto offer = [&](std::string_view piece) {
    std::string_view trimmed = env::TrimSpace(piece);
    if (!trimmed.empty()) each(trimmed);
  };
  if (separator.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      char32_t r;
      std::size_t n = fmt::DecodeRune(text, i, r);
      if (n == 0) n = 1;
      offer(text.substr(i, n));
      i += n;
    }
    return;
  }
  std::size_t begin = 0;
  while (true) {
    std::size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) {
      offer(text.substr(begin));
      return;
    }
    offer(text.substr(begin, at - begin));
    begin = at + separator.size();
  }
}

// Trims white space from text, splits it at every separator (an empty separator splits into
// single UTF-8 characters, an invalid byte alone), trims every piece and drops the empty ones.
std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator);

}  // namespace common::procParser
