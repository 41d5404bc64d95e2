/*
 * Compares two UTF-8 texts character by character, folding only where the characters differ.
 */
#include "common/json/fold.h"

#include <algorithm>

#include "common/fmt/utf8.h"
#include "common/json/fold_table.h"

namespace common::json {

char32_t FoldRune(char32_t r) {
  // ASCII needs no table: an upper-case letter is smaller than its lower-case one, so 'k' gives
  // 'K'.
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r;
  const auto* end = detail::kFoldTable + detail::kFoldTableSize;
  const auto* it = std::lower_bound(detail::kFoldTable, end, r,
                                    [](const detail::FoldEntry& e, char32_t v) { return e.rune < v; });
  return it != end && it->rune == r ? it->smallest : r;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra = 0xFFFD, rb = 0xFFFD;
    size_t na = fmt::DecodeRune(a, i, ra);
    size_t nb = fmt::DecodeRune(b, j, rb);
    if (na == 0) ra = 0xFFFD;
    if (nb == 0) rb = 0xFFFD;
    i += na == 0 ? 1 : na;
    j += nb == 0 ? 1 : nb;
    if (ra != rb && FoldRune(ra) != FoldRune(rb)) return false;
  }
  // Both texts must be used up; a mere prefix does not match.
  return i == a.size() && j == b.size();
}

}  // namespace common::json
