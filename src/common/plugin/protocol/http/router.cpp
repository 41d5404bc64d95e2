/*
 * Splits a route template once into literal and variable pieces, then matches a path by recursing
 * over them from left to right, backtracking when a later piece fails. A match must use up the
 * whole path, and the caller's map is replaced only on success.
 */
#include "common/plugin/protocol/http/router.h"

#include <algorithm>

namespace common::plugin::protocol::http {

PathTemplate::PathTemplate(std::string_view text) {
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "{" with no "}" after it is kept as literal text.
    std::size_t close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      literal += text[i];
      continue;
    }
    if (!literal.empty()) pieces_.push_back({false, std::move(literal)});
    literal.clear();
    pieces_.push_back({true, std::string(text.substr(i + 1, close - i - 1))});
    i = close;
  }
  if (!literal.empty()) pieces_.push_back({false, std::move(literal)});
}

bool PathTemplate::Match(std::string_view path, std::map<std::string, std::string>& vars) const {
  std::map<std::string, std::string> found;
  if (!matchFrom(0, path, found)) return false;
  vars = std::move(found);
  return true;
}

// Values are stored as the recursion unwinds, so failed tries leave nothing in vars. With
// "{a}-{b}" and "1-2-3", a first tries "1-2-3" and ends as "1-2", leaving "3" for b.
bool PathTemplate::matchFrom(std::size_t index, std::string_view rest,
                             std::map<std::string, std::string>& vars) const {
  if (index == pieces_.size()) return rest.empty();
  const piece& p = pieces_[index];
  if (!p.variable) {
    return rest.starts_with(p.text) && matchFrom(index + 1, rest.substr(p.text.size()), vars);
  }
  // Longest value first, as a greedy pattern would take it.
  std::size_t limit = std::min(rest.find('/'), rest.size());
  for (std::size_t n = limit; n >= 1; --n) {
    if (matchFrom(index + 1, rest.substr(n), vars)) {
      vars[p.text] = std::string(rest.substr(0, n));
      return true;
    }
  }
  return false;
}

}  // namespace common::plugin::protocol::http
