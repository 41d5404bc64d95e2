/*
 * Moves a cursor through JSON text and hands out tokens, raw values, decoded strings, member names
 * and elements. Most reads have no bounds check, so the text must have passed the scanner first.
 * Calls have to follow the structure: after EnterObject, call NextKey until it returns false and
 * consume exactly one value after each key; EnterArray and NextElement work the same way.
 */
#include "common/json/reader.h"

#include "common/fmt/utf8.h"

namespace common::json::detail {
namespace {

// Expects a hex digit; whatever is not 0-9 or a-f is taken as A-F.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char32_t readU4(std::string_view s, size_t at) {
  char32_t r = 0;
  // For 00e9 r goes 0, 0, 14, 14 * 16 + 9 = 233, which is U+00E9.
  for (size_t k = 0; k < 4; ++k) r = r * 16 + static_cast<char32_t>(hexValue(s[at + k]));
  return r;
}

bool isDelimiter(char c) {
  return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string_view KindOf(char first) {
  switch (first) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

void Reader::skipSpace() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
    ++i_;
  }
}

char Reader::Peek() {
  skipSpace();
  // At the end of the text the result is '\0', which KindOf would report as "number".
  return i_ < s_.size() ? s_[i_] : '\0';
}

void Reader::skipString() {
  // Starts on the opening quote and ends after the closing one. A backslash is stepped over with
  // its next byte, so an escaped quote does not end the string.
  ++i_;
  while (s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
  ++i_;
}

std::string_view Reader::SkipValue() {
  skipSpace();
  size_t start = i_;
  char c = s_[i_];
  if (c == '"') {
    skipString();
  } else if (c == '{' || c == '[') {
    // One counter serves both bracket kinds because the accepted text is known to pair them
    // correctly. Strings are skipped whole, so brackets inside them do not count.
    size_t depth = 0;
    do {
      char d = s_[i_];
      if (d == '"') {
        skipString();
        // Jumps to the loop condition, which holds because depth is at least 1 inside a container.
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') --depth;
      ++i_;
    } while (depth > 0);
  } else {
    while (i_ < s_.size() && !isDelimiter(s_[i_])) ++i_;
  }
  return s_.substr(start, i_ - start);
}

std::string_view Reader::ReadToken() {
  skipSpace();
  size_t start = i_;
  while (i_ < s_.size() && !isDelimiter(s_[i_])) ++i_;
  return s_.substr(start, i_ - start);
}

std::string Reader::ReadString() {
  skipSpace();
  std::string out;
  ++i_;
  for (;;) {
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return out;
    }
    if (c != '\\') {
      char32_t r = 0;
      size_t n = fmt::DecodeRune(s_, i_, r);
      if (n == 0) {
        fmt::AppendRune(out, 0xFFFD);
        ++i_;
      } else {
        out.append(s_, i_, n);
        i_ += n;
      }
      continue;
    }
    char e = s_[i_ + 1];
    i_ += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t r = readU4(s_, i_);
        i_ += 4;
        // A high surrogate needs a second escape of six bytes right behind it to form a pair.
        if (r >= 0xD800 && r < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' &&
            s_[i_ + 1] == 'u') {
          char32_t low = readU4(s_, i_ + 2);
          // If the second escape is no low surrogate, i_ stays before it and the loop decodes it
          // on its own.
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i_ += 6;
          }
        }
        // A surrogate left unpaired becomes U+FFFD through AppendRune.
        fmt::AppendRune(out, r);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
}

void Reader::EnterObject() {
  skipSpace();
  ++i_;
}

bool Reader::nextItem(char closer) {
  skipSpace();
  // No comma stands before the first item, so the same code serves first and later items.
  if (s_[i_] == ',') {
    ++i_;
    skipSpace();
  }
  if (s_[i_] == closer) {
    ++i_;
    return false;
  }
  return true;
}

// Leaves the cursor behind the colon; the member's value must be read or skipped before the next
// call.
bool Reader::NextKey(std::string& key) {
  if (!nextItem('}')) return false;
  key = ReadString();
  skipSpace();
  ++i_;  // ':'
  return true;
}

void Reader::EnterArray() {
  skipSpace();
  ++i_;
}

bool Reader::NextElement() { return nextItem(']'); }

}  // namespace common::json::detail
