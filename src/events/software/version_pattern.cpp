#include "events/software/version_pattern.h"

#include <cstddef>
#include <vector>

#include "common/fmt/utf8.h"

namespace events::software {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Matcher {
 public:
  explicit Matcher(std::string_view s) : s_(s), digitsFrom_(s.size() + 1, 0) {
    for (std::size_t i = s.size(); i-- > 0;) {
      digitsFrom_[i] = isDigit(s[i]) ? digitsFrom_[i + 1] + 1 : 0;
    }
  }

  // The end of the match that starts at start, or nothing.
  std::optional<std::size_t> MatchAt(std::size_t start) const {
    // \d+ then "." then the rest, trying the longest run first. Only the last two lengths of a
    // run can fail where a shorter one succeeds, so the loops end after a few steps.
    for (std::size_t first = digitsFrom_[start]; first >= 1; --first) {
      auto afterDot = anyChar(start + first);
      if (!afterDot) continue;
      if (auto end = matchDigitsDotDigits(*afterDot)) return end;
    }
    return std::nullopt;
  }

 private:
  // \d+.\d+ at pos, longest first for the first run; the last run is greedy and ends the pattern.
  std::optional<std::size_t> matchDigitsDotDigits(std::size_t pos) const {
    for (std::size_t run = digitsFrom_[pos]; run >= 1; --run) {
      auto afterDot = anyChar(pos + run);
      if (!afterDot || digitsFrom_[*afterDot] == 0) continue;
      return *afterDot + digitsFrom_[*afterDot];
    }
    return std::nullopt;
  }

  // The position after the one character "." takes at pos, or nothing at the end or a line feed.
  std::optional<std::size_t> anyChar(std::size_t pos) const {
    if (pos >= s_.size() || s_[pos] == '\n') return std::nullopt;
    char32_t r;
    std::size_t len = common::fmt::DecodeRune(s_, pos, r);
    return pos + (len == 0 ? 1 : len);
  }

  std::string_view s_;
  std::vector<std::size_t> digitsFrom_;  // length of the digit run starting at each position
};

}  // namespace

std::optional<std::string_view> FindVersion(std::string_view text) {
  Matcher m(text);
  // A match starts with an ASCII digit, which is never inside a multi-byte character.
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!isDigit(text[start])) continue;
    if (auto end = m.MatchAt(start)) return text.substr(start, *end - start);
  }
  return std::nullopt;
}

}  // namespace events::software
