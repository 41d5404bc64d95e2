/*
 * Folds and upper-cases UTF-8 text one character at a time. Both string functions advance by
 * decode, which consumes one byte even when the input is malformed, so their loops end on any
 * text. ASCII is mapped by arithmetic; other characters need a binary search of the table, which
 * relies on its sort order.
 */
#include "common/unicase/case.h"

#include <algorithm>

#include "common/fmt/utf8.h"
#include "common/unicase/case_table.h"

namespace common::unicase {
namespace {

bool isAsciiLower(char32_t r) { return r >= 'a' && r <= 'z'; }

// The entry of r, or null when r has no case mapping.
const detail::CaseEntry* entryOf(char32_t r) {
  const auto* end = detail::kCaseTable + detail::kCaseTableSize;
  const auto* it =
      std::lower_bound(detail::kCaseTable, end, r,
                       [](const detail::CaseEntry& e, char32_t v) { return e.rune < v; });
  return it != end && it->rune == r ? it : nullptr;
}

// The character at s[i] and its length; an invalid byte is U+FFFD of length 1.
std::size_t decode(std::string_view s, std::size_t i, char32_t& r) {
  const std::size_t n = fmt::DecodeRune(s, i, r);
  if (n != 0) return n;
  r = 0xFFFD;
  return 1;
}

}  // namespace

char32_t FoldRune(char32_t r) {
  // Folding goes to the capital because it is the smaller code: 'k' (0x6B) becomes 'K' (0x4B).
  if (r < 0x80) return isAsciiLower(r) ? r - ('a' - 'A') : r;
  const auto* e = entryOf(r);
  return e != nullptr ? e->fold : r;
}

char32_t UpperRune(char32_t r) {
  if (r < 0x80) return isAsciiLower(r) ? r - ('a' - 'A') : r;
  const auto* e = entryOf(r);
  return e != nullptr ? e->upper : r;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Each string has its own index because matching characters can differ in length: "k" takes one
  // byte, the Kelvin sign three.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra = 0, rb = 0;
    i += decode(a, i, ra);
    j += decode(b, j, rb);
    if (ra != rb && FoldRune(ra) != FoldRune(rb)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    i += decode(s, i, r);
    fmt::AppendRune(out, UpperRune(r));
  }
  return out;
}

}  // namespace common::unicase
