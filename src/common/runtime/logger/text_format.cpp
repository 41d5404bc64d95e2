#include "common/runtime/logger/text_format.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace common::runtime::logger {

namespace {

void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// The date and time up to the second change once a second: each thread keeps its last one.
struct SecondCache {
  std::int64_t second = INT64_MIN;
  char text[19];  // "2024/03/05 14:07:09"
};

}  // namespace

void AppendTextTime(std::string& out, std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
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
    char* p = cache.text;
    p[0] = static_cast<char>('0' + year / 1000 % 10);
    p[1] = static_cast<char>('0' + year / 100 % 10);
    put2(p + 2, static_cast<unsigned>(year % 100));
    p[4] = '/';
    put2(p + 5, static_cast<unsigned>(tm.tm_mon + 1));
    p[7] = '/';
    put2(p + 8, static_cast<unsigned>(tm.tm_mday));
    p[10] = ' ';
    put2(p + 11, static_cast<unsigned>(tm.tm_hour));
    p[13] = ':';
    put2(p + 14, static_cast<unsigned>(tm.tm_min));
    p[16] = ':';
    put2(p + 17, static_cast<unsigned>(tm.tm_sec));
    cache.second = sec;
  }
  char micro[7];
  micro[0] = '.';
  auto f = static_cast<unsigned>(frac);
  for (int i = 6; i >= 1; --i) {
    micro[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out.append(cache.text, sizeof cache.text);
  out.append(micro, sizeof micro);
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

void AppendTextPrefix(std::string& out, std::chrono::system_clock::time_point t, std::string_view host,
                      std::string_view service, std::string_view txn, std::string_view file, std::uint_least32_t line,
                      std::string_view level) {
  char digits[16];
  const auto lineLen = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, line).ptr - digits);
  AppendTextTime(out, t);
  // The rest is copied into place after one resize; room for a short message is reserved too.
  const size_t start = out.size();
  const size_t len = host.size() + service.size() + txn.size() + file.size() + lineLen + level.size() + 8;
  out.reserve(start + len + 128);
  out.resize(start + len);
  char* p = out.data() + start;
  auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
  *p++ = ' ';
  put(host);
  *p++ = ' ';
  put(service);
  *p++ = ' ';
  put(txn);
  *p++ = ' ';
  put(file);
  *p++ = ':';
  put(std::string_view(digits, lineLen));
  *p++ = ':';
  *p++ = ' ';
  put(level);
  *p++ = ' ';
}

void EndTextLine(std::string& out, size_t messageStart) {
  if (out.size() == messageStart || out.back() != '\n') out += '\n';
}

void AppendTextLine(std::string& out, std::chrono::system_clock::time_point t, std::string_view host,
                    std::string_view service, std::string_view txn, std::string_view file, std::uint_least32_t line,
                    std::string_view level, std::string_view message) {
  AppendTextPrefix(out, t, host, service, txn, file, line, level);
  const size_t start = out.size();
  out.append(message);
  EndTextLine(out, start);
}

}  // namespace common::runtime::logger
