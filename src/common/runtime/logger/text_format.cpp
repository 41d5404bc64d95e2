#include "common/runtime/logger/text_format.h"

#include <string.h>

#include <charconv>
#include <cstring>
#include <ctime>

#include "common/fmt/conversion.h"
#include "common/fmt/digits.h"

namespace common::runtime::logger {

namespace {

using fmt::PutTwoDigits;

constexpr size_t kTimeLen = 26;  // "2024/03/05 14:07:09.012345"

// The date and time up to the second change once a second: each thread keeps its last one.
struct SecondCache {
  std::int64_t second = INT64_MIN;
  char text[19];  // "2024/03/05 14:07:09"
};

// Writes the kTimeLen bytes of the time at p.
void putTime(char* p, std::chrono::system_clock::time_point t) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t sec = us / 1'000'000;
  std::int64_t frac = us % 1'000'000;
  if (frac < 0) {
    frac += 1'000'000;
    sec -= 1;
  }
  thread_local SecondCache cache;
  if (cache.second != sec) {
    const std::time_t tt = static_cast<std::time_t>(sec);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    const int year = tm.tm_year + 1900;
    char* c = cache.text;
    PutTwoDigits(c, static_cast<unsigned>(year / 100));
    PutTwoDigits(c + 2, static_cast<unsigned>(year % 100));
    c[4] = '/';
    PutTwoDigits(c + 5, static_cast<unsigned>(tm.tm_mon + 1));
    c[7] = '/';
    PutTwoDigits(c + 8, static_cast<unsigned>(tm.tm_mday));
    c[10] = ' ';
    PutTwoDigits(c + 11, static_cast<unsigned>(tm.tm_hour));
    c[13] = ':';
    PutTwoDigits(c + 14, static_cast<unsigned>(tm.tm_min));
    c[16] = ':';
    PutTwoDigits(c + 17, static_cast<unsigned>(tm.tm_sec));
    cache.second = sec;
  }
  std::memcpy(p, cache.text, sizeof cache.text);
  p[19] = '.';
  const auto f = static_cast<unsigned>(frac);
  PutTwoDigits(p + 20, f / 10'000);
  PutTwoDigits(p + 22, f / 100);
  PutTwoDigits(p + 24, f);
}

char* put(char* p, std::string_view s) {
  // An empty view may hold no pointer at all, which memcpy must not be given.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

void AppendTextTime(std::string& out, std::chrono::system_clock::time_point t) {
  char text[kTimeLen];
  putTime(text, t);
  out.append(text, sizeof text);
}

std::string_view ShortFileName(std::string_view path) {
  if (path.size() < 2) return path;
  // Searched from the end, memrchr being much quicker than a loop over every character.
  const char* begin = path.data() + 1;  // a '/' at the very first position does not count
  size_t len = path.size() - 1;
  for (int count = 0; count < 2; ++count) {
    const void* slash = memrchr(begin, '/', len);
    if (slash == nullptr) return path;
    len = static_cast<size_t>(static_cast<const char*>(slash) - begin);
  }
  return path.substr(len + 2);
}

std::string TextHostService(std::string_view host, std::string_view service) {
  std::string out;
  out.reserve(host.size() + service.size() + 3);
  out += ' ';
  out += host;
  out += ' ';
  out += service;
  out += ' ';
  return out;
}

void AppendTextPrefix(std::string& out, std::chrono::system_clock::time_point t,
                      std::string_view hostService, std::string_view txn, std::string_view file,
                      std::uint_least32_t line, std::string_view level) {
  char digits[16];
  const auto lineLen =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, line).ptr - digits);
  // Everything is copied into place after one resize; room for a short message is reserved too.
  const size_t start = out.size();
  const size_t len =
      kTimeLen + hostService.size() + txn.size() + file.size() + lineLen + level.size() + 5;
  out.reserve(start + len + 128);
  out.resize(start + len);
  char* p = out.data() + start;
  putTime(p, t);
  p = put(p + kTimeLen, hostService);
  p = put(p, txn);
  *p++ = ' ';
  p = put(p, file);
  *p++ = ':';
  p = put(p, std::string_view(digits, lineLen));
  *p++ = ':';
  *p++ = ' ';
  p = put(p, level);
  *p = ' ';
}

void AppendTextPrefix(std::string& out, std::chrono::system_clock::time_point t,
                      std::string_view host, std::string_view service, std::string_view txn,
                      std::string_view file, std::uint_least32_t line, std::string_view level) {
  AppendTextPrefix(out, t, TextHostService(host, service), txn, file, line, level);
}

namespace {

bool isC0OrDel(unsigned char c, bool lineFeeds) {
  return (c < 0x20 && c != '\t' && (c != '\n' || lineFeeds)) || c == 0x7f;
}

// The second byte of a C1 control's two-byte UTF-8 form (0xc2 0x80..0x9f).
bool isC1Tail(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

// Whether the eight bytes of w hold one below 0x20, DEL or 0xc2 (the lead byte of a C1 control),
// without looking at them one by one. Tab and line feed count too; the slow pass keeps them.
bool mayHoldControls(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return (below20 | hasZero(w ^ (kOnes * 0x7f)) | hasZero(w ^ (kOnes * 0xc2))) != 0;
}

// The exact pass, apart so that the quick look above it stays small.
[[gnu::noinline]] void escapeFrom(std::string& out, size_t from, bool lineFeeds) {
  const auto* begin = reinterpret_cast<const unsigned char*>(out.data()) + from;
  const auto* end = reinterpret_cast<const unsigned char*>(out.data()) + out.size();
  std::string escaped;
  escaped.reserve(static_cast<size_t>(end - begin) + 16);
  for (const auto* p = begin; p < end; ++p) {
    const unsigned char c = *p;
    if (c == 0xc2 && p + 1 < end && isC1Tail(p[1])) {
      fmt::AppendRuneEscape(escaped, p[1]);  // U+0080..U+009F: the second byte is the code point
      ++p;
    } else if (isC0OrDel(c, lineFeeds)) {
      fmt::AppendRuneEscape(escaped, c);
    } else {
      escaped += static_cast<char>(c);
    }
  }
  out.replace(from, std::string::npos, escaped);
}

}  // namespace

void EscapeControls(std::string& out, size_t from, bool lineFeeds) {
  // Nearly every message holds none: it is looked at eight bytes at a time first, and only one
  // that may hold some goes through the exact pass.
  const auto* whole = reinterpret_cast<const unsigned char*>(out.data());
  const auto* end = whole + out.size();
  const auto* p = whole + from;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (mayHoldControls(w)) return escapeFrom(out, from, lineFeeds);
  }
  if (p == end) return;
  // The last eight bytes of the text, again in part or reaching back before from (a false alarm
  // costs only the exact pass); a shorter text byte by byte.
  bool suspect = false;
  if (end - whole >= 8) {
    std::uint64_t w;
    std::memcpy(&w, end - 8, 8);
    suspect = mayHoldControls(w);
  } else {
    for (; p < end; ++p) suspect |= *p < 0x20 || *p == 0x7f || *p == 0xc2;
  }
  if (suspect) escapeFrom(out, from, lineFeeds);
}

void EndTextLine(std::string& out, size_t messageStart) {
  if (out.size() == messageStart || out.back() != '\n') out += '\n';
}

void AppendTextLine(std::string& out, std::chrono::system_clock::time_point t,
                    std::string_view host, std::string_view service, std::string_view txn,
                    std::string_view file, std::uint_least32_t line, std::string_view level,
                    std::string_view message) {
  AppendTextPrefix(out, t, host, service, txn, file, line, level);
  const size_t start = out.size();
  out.append(message);
  EndTextLine(out, start);
}

}  // namespace common::runtime::logger
