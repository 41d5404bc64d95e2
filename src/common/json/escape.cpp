/*
 * Writes strings, floating-point numbers and ready-made JSON text in the form Marshal produces.
 * Both string writers share appendEscaped, which looks each byte up in a table, copies runs of
 * unchanged bytes in one go and breaks a run only where an escape is needed. AppendCompact instead
 * filters text that is already JSON, so it tracks whether it is inside a string and leaves
 * existing escapes alone.
 */
#include "common/json/escape.h"

#include <cmath>

#include "common/fmt/float.h"
#include "common/fmt/utf8.h"
#include "common/json/scanner.h"

namespace common::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendControl(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The ASCII bytes written as they are; every other byte needs a closer look.
struct plainBytes {
  bool marshal[256] = {};
  bool log[256] = {};
  constexpr plainBytes() {
    // Control bytes and bytes from 0x80 up stay false in both tables, so they take the slow path
    // of appendEscaped.
    for (int c = 0x20; c < 0x80; ++c) {
      log[c] = c != '"' && c != '\\';
      marshal[c] = log[c] && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr plainBytes kPlain;

// Keeps one invariant: s[start, i) is pending text that needs no escape. Each escape first flushes
// that run and then moves start past the escaped bytes; the last run is flushed after the loop.
void appendEscaped(std::string& out, std::string_view s, bool forLog) {
  const bool* plain = forLog ? kPlain.log : kPlain.marshal;
  out += '"';
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s, start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          if (forLog)
            appendControl(out, c);
          else
            out += "\\b";
          break;
        case '\f':
          if (forLog)
            appendControl(out, c);
          else
            out += "\\f";
          break;
        // Reached by the remaining control bytes and, when not writing for the log, by <, > and &.
        default:
          appendControl(out, c);
      }
      start = ++i;
      continue;
    }
    char32_t r = 0;
    size_t n = fmt::DecodeRune(s, i, r);
    if (n == 0) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Other valid multi-byte characters simply stay in the pending run.
    if (!forLog && (r == 0x2028 || r == 0x2029)) {
      out.append(s, start, i - start);
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    i += n;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

}  // namespace

void AppendString(std::string& out, std::string_view s) { appendEscaped(out, s, false); }

void AppendLogString(std::string& out, std::string_view s) { appendEscaped(out, s, true); }

namespace detail {

errors::Error AppendFloat(std::string& out, double v) {
  if (std::isnan(v) || std::isinf(v)) {
    return errors::New("json: unsupported value: " + fmt::FormatFloat(v, 'g', -1));
  }
  double a = std::fabs(v);
  // Zero is excluded so that it prints as 0. The limits give 0.000001 and 100000000000000000000 in
  // plain form, but 1e-7 and 1e+21 with an exponent.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  std::string text = fmt::FormatFloat(v, exponent ? 'e' : 'f', -1);
  // 1e-07 -> 1e-7
  size_t n = text.size();
  // In "1e-07" the last four characters are e-07, and erasing the one at n - 2 leaves "1e-7".
  // "1e-10" has no zero there and stays.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  out += text;
  return nullptr;
}

errors::Error AppendCompact(std::string& out, std::string_view raw) {
  // Checking first means out is untouched on error, and lets the loop read the byte after a
  // backslash without a bounds check.
  if (auto err = ValidateWhole(raw)) return err;
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    // Copies the backslash and the next byte together, so an escaped quote does not end the string
    // and an escaped backslash does not hide the real closing quote.
    if (c == '\\') {
      out += c;
      out += raw[++i];
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace common::json
