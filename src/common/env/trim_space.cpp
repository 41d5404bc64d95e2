#include "common/env/trim_space.h"

#include <cstddef>

namespace common::env {
namespace {

// Length of the UTF-8 sequence for a white-space character starting at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return IsSpace(b) ? 1 : 0;
  if (b == 0xC2 && i + 1 < s.size()) {
    unsigned char b1 = byte(i + 1);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
  }
  if ((b == 0xE1 || b == 0xE2 || b == 0xE3) && i + 2 < s.size()) {
    unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    char32_t r = (char32_t(b & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
    return IsSpace(r) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character that ends at s[end-1], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // Every longer white-space character ends in a continuation byte, so after an ASCII byte only
  // that byte can be one.
  unsigned char last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return IsSpace(last) ? 1 : 0;
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t n = spaceBefore(s.substr(0, end), end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

}  // namespace common::env
