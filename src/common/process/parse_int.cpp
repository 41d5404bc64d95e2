/*
 * Parses decimal text against a given bit width. ParseInt takes off one sign, lets ParseUint read
 * the digits at 64 bits and applies the signed limit itself.
 */
#include "common/process/parse_int.h"

#include <limits>

namespace common::process {

std::optional<uint64_t> ParseUint(std::string_view s, int bits) {
  if (s.empty()) return std::nullopt;
  const uint64_t max =
      bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (d > 9) return std::nullopt;
    // Tested before multiplying, so v never passes max: at 8 bits "256" reaches v 25 and d 6, and
    // (255 - 6) / 10 is 24, so it is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> ParseInt(std::string_view s, int bits) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const uint64_t limit = uint64_t{1} << (bits - 1);  // |min|; max is one less
  auto magnitude = ParseUint(s, 64);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > limit) return std::nullopt;
    return static_cast<int64_t>(0 - *magnitude);
  }
  if (*magnitude > limit - 1) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

}  // namespace common::process
