/*
 * Turns a double into text. NaN and infinities are answered first, and a given precision goes to
 * snprintf. Otherwise shortest finds the fewest digits that read back as the same value, and
 * appendE or appendF lays them out. Those helpers work on the absolute value, so FormatFloat
 * writes the minus sign before calling them.
 */
#include "common/fmt/float.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace common::fmt {
namespace {

// The shortest decimal digits of |v| (no leading zeros) and the decimal exponent of the first
// digit: v = 0.d1d2d3... * 10^(exp+1).
struct decimal {
  std::string digits;
  int exp = 0;
};

decimal shortest(double v, int bitSize) {
  char buf[64];
  auto res = bitSize == 32 ? std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)),
                                           std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                           std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  decimal d;
  size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // from_chars rejects a leading plus, so it is skipped: "1.25e+02" gives digits 125 and exp 2.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), d.exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

void appendExponent(std::string& out, int exp, char e) {
  out += e;
  out += exp < 0 ? '-' : '+';
  int a = std::abs(exp);
  // The exponent has at least two digits: 5 prints as e+05.
  if (a < 10) out += '0';
  out += std::to_string(a);
}

void appendE(std::string& out, const decimal& d, char e) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  appendExponent(out, d.digits == "0" ? 0 : d.exp, e);
}

void appendF(std::string& out, const decimal& d) {
  if (d.digits == "0") {
    out += '0';
    return;
  }
  // Digits 125 show the three cases: exp -3 gives point -2 and "0.00125", exp 4 gives "12500", exp
  // 0 gives "1.25".
  int point = d.exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += d.digits;
    return;
  }
  if (static_cast<size_t>(point) >= d.digits.size()) {
    out += d.digits;
    out.append(point - d.digits.size(), '0');
    return;
  }
  out.append(d.digits, 0, point);
  out += '.';
  out.append(d.digits, point);
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  bool upper = fmt == 'E' || fmt == 'G';
  char lower = upper ? static_cast<char>(fmt - 'A' + 'a') : fmt;
  std::string out;
  if (prec >= 0) {
    char conv[8] = {'%', '.', '*', fmt, 0};
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, conv, prec, v);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
      return std::string(buf, static_cast<size_t>(n));
    // Huge %f values: fall through to the shortest form.
  }
  // signbit also catches negative zero, which a comparison with 0 would miss.
  if (std::signbit(v)) out += '-';
  decimal d = shortest(v, bitSize);
  char e = upper ? 'E' : 'e';
  if (lower == 'e') {
    appendE(out, d, e);
  } else if (lower == 'f') {
    appendF(out, d);
  } else {
    bool zero = d.digits == "0";
    // 123456 has exp 5 and stays plain, while 1234567 has exp 6 and becomes 1.234567e+06.
    if (!zero && (d.exp < -4 || d.exp >= 6)) {
      appendE(out, d, e);
    } else {
      appendF(out, d);
    }
  }
  return out;
}

}  // namespace common::fmt
