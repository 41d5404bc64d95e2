#include "common/procParser/split.h"

#include "common/env/trim_space.h"
#include "common/fmt/utf8.h"

namespace common::procParser {
namespace {

void keep(std::vector<std::string>& out, std::string_view piece) {
  std::string_view trimmed = env::TrimSpace(piece);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

}  // namespace

std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  text = env::TrimSpace(text);
  if (text.empty()) return out;
  if (separator.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      char32_t r;
      std::size_t n = fmt::DecodeRune(text, i, r);
      if (n == 0) n = 1;
      keep(out, text.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t begin = 0;
  while (true) {
    std::size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) {
      keep(out, text.substr(begin));
      return out;
    }
    keep(out, text.substr(begin, at - begin));
    begin = at + separator.size();
  }
}

}  // namespace common::procParser
