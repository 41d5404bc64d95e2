/*
 * Decodes UTF-8 text one character at a time, uppercases each by ASCII arithmetic or a binary
 * search of the sorted table, and appends the result.
 */
#include "events/service/upper.h"

#include <algorithm>

#include "common/fmt/utf8.h"
#include "events/service/upper_table.h"

namespace events::service {
namespace {

char32_t upperRune(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r;
  const auto* end = detail::kUpperTable + detail::kUpperTableSize;
  const auto* it = std::lower_bound(detail::kUpperTable, end, r,
                                    [](const detail::UpperEntry& e, char32_t c) { return e.from < c; });
  // The search stops at the first entry not below r, which may belong to another character.
  return it != end && it->from == r ? it->to : r;
}

}  // namespace

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t n = common::fmt::DecodeRune(s, i, r);
    // Without a length of 1 here, i would never move past the bad byte.
    if (n == 0) {
      r = 0xFFFD;
      n = 1;
    }
    common::fmt::AppendRune(out, upperRune(r));
    i += n;
  }
  return out;
}

}  // namespace events::service
