/*
 * Builds the text of times and durations by appending to a string. The time forms split a Time
 * into civil fields once and share appendDateTime and appendOffset, differing in the separator,
 * the zone and whether the year is checked first. Durations go through appendScaled, which does
 * integer arithmetic only, so no digit is lost to rounding.
 */
#include "common/time/format.h"

#include <charconv>
#include <cstdlib>

namespace common::time {
namespace {

// ".5", ".000000001"; nothing when ns is 0.
void appendFraction(std::string& out, int32_t ns) {
  if (ns == 0) return;
  out += '.';
  // Padding to nine digits keeps each digit's place: 5000000 becomes "005000000" and is trimmed to
  // ".005". The trimming ends because ns is not 0 here.
  AppendPadded(out, ns, 9);
  while (out.back() == '0') out.pop_back();
}

void appendDateTime(std::string& out, const Civil& c, char sep) {
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += sep;
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  appendFraction(out, c.nanosecond);
}

void appendOffset(std::string& out, int offset, bool colon) {
  // The sign comes from the whole offset, since the hours alone can be 0: -1800 gives "-00:30".
  // Seconds short of a full minute are dropped.
  out += offset < 0 ? '-' : '+';
  int minutes = std::abs(offset) / 60;
  AppendPadded(out, minutes / 60, 2);
  if (colon) out += ':';
  AppendPadded(out, minutes % 60, 2);
}

void appendRFC3339Nano(std::string& out, const Civil& c, int offset) {
  appendDateTime(out, c, 'T');
  if (offset == 0) {
    out += 'Z';
  } else {
    appendOffset(out, offset, true);
  }
}

bool hasRFC3339Year(const Civil& c) { return c.year >= 0 && c.year <= 9999; }

// Go's fractional duration: v / 10^prec with trailing zeros of the fraction dropped.
void appendScaled(std::string& out, uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  out += std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits = std::to_string(frac);
  // Puts back the leading zeros that to_string leaves out: v = 1005000 with prec 6 has the
  // fraction 5000, padded to "005000" and trimmed, which gives "1.005".
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

void AppendPadded(std::string& out, int64_t v, int width) {
  // The magnitude as unsigned, so that the most negative value does not overflow.
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out += '-';
    u = 0 - u;
  }
  // Twenty digits hold the largest 64-bit value, so to_chars cannot run out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, u).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  // The sign does not count towards width: -5 with width 4 gives "-0005".
  if (static_cast<std::size_t>(width) > n) out.append(static_cast<std::size_t>(width) - n, '0');
  out.append(digits, n);
}

void AppendRFC3339Nano(std::string& out, const Time& t) {
  appendRFC3339Nano(out, ToCivil(t), t.Offset());
}

std::string FormatRFC3339Nano(const Time& t) {
  std::string out;
  AppendRFC3339Nano(out, t);
  return out;
}

bool AppendRFC3339NanoChecked(std::string& out, const Time& t) {
  const Civil c = ToCivil(t);
  // Tested before anything is appended, so a refused time leaves out as it was.
  if (!hasRFC3339Year(c)) return false;
  appendRFC3339Nano(out, c, t.Offset());
  return true;
}

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point tp, int offsetSeconds) {
  return FormatRFC3339Nano(Time::FromSys(tp, offsetSeconds));
}

bool HasRFC3339Year(const Time& t) { return hasRFC3339Year(ToCivil(t)); }

std::string String(const Time& t) {
  std::string out;
  appendDateTime(out, ToCivil(t), ' ');
  out += ' ';
  appendOffset(out, t.Offset(), false);
  out += ' ';
  if (t.Offset() == 0) {
    out += "UTC";
  } else {
    appendOffset(out, t.Offset(), false);
  }
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Magnitude as unsigned so the most negative value does not overflow.
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (ns < 0) out += '-';
  // Below one second a single unit is used, the largest that leaves a whole part of at least 1:
  // 1500000 gives "1.5ms".
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      appendScaled(out, u, 3);
      out += "\u00b5s";
    } else {
      appendScaled(out, u, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t secs = u / 1'000'000'000;
  uint64_t hours = secs / 3600;
  uint64_t minutes = secs / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes are written even when 0 once there are hours: 3600.5 s gives "1h0m0.5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  appendScaled(out, u % 60'000'000'000, 9);
  out += 's';
  return out;
}

}  // namespace common::time
