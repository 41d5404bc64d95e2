/*
 * Prints single values into a string under one parsed conversion, in printf style, with Go's
 * %!verb(type=value) form for a verb that does not fit. The value printers branch on the verb and
 * build digits or text, then hand signed numbers to appendSigned and other text to AppendPadded.
 * Plain decimal integers take a shorter path through PutDecimal, whose layout must match
 * appendSigned. No state is kept between calls, and out is appended to, not cleared.
 */
#include "common/fmt/conversion.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/fmt/digits.h"
#include "common/fmt/float.h"
#include "common/fmt/utf8.h"

namespace common::fmt {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts once. Nothing is validated.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Byte length of the first n UTF-8 characters of s.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size(); ++i) {
    // Stops at the start of character n + 1, so the last kept character retains its continuation
    // bytes: "aéb" with n = 2 gives 3.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
  }
  return i;
}

void appendHex(std::string& out, uint64_t v, int minDigits, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[16];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse; 16 places hold any uint64_t. The
  // body runs once even for 0, which prints as "0". minDigits adds zeros but cuts nothing.
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < minDigits; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

// Characters that print as themselves inside quotes: graphic characters and the ASCII blank.
bool printable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x2064) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  return true;
}

// Sign, zero padding and digits (all ASCII), padded to the width. Every integer the logger
// prints passes here: the usual short result is assembled on the stack and appended at once.
void appendSigned(std::string& out, std::string_view digits, bool negative,
                  const Conversion& conv) {
  const char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : '\0';
  size_t len = (sign != '\0' ? 1 : 0) + digits.size();
  const auto width = conv.width > 0 ? static_cast<size_t>(conv.width) : 0;
  // Zero fill goes between sign and digits and gives way to left alignment: -42 with width 6 has
  // len 3, so 3 zeros give "-00042". len then equals the width, which leaves no blanks to add.
  const size_t zeros = conv.zero && !conv.minus && width > len ? width - len : 0;
  len += zeros;
  const size_t pad = width > len ? width - len : 0;
  char buf[64];
  if (len + pad > sizeof buf) {
    if (!conv.minus) out.append(pad, ' ');
    if (sign != '\0') out += sign;
    out.append(zeros, '0');
    out += digits;
    if (conv.minus) out.append(pad, ' ');
    return;
  }
  char* p = buf;
  if (!conv.minus) p = std::fill_n(p, pad, ' ');
  if (sign != '\0') *p++ = sign;
  p = std::fill_n(p, zeros, '0');
  p = std::copy(digits.begin(), digits.end(), p);
  if (conv.minus) p = std::fill_n(p, pad, ' ');
  out.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace

void AppendRuneEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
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
    case '\v':
      out += "\\v";
      break;
    default:
      if (r < 0x20 || r == 0x7F) {
        out += "\\x";
        appendHex(out, r, 2, false);
      } else if (r < 0x10000) {
        out += "\\u";
        appendHex(out, r, 4, false);
      } else {
        out += "\\U";
        appendHex(out, r, 8, false);
      }
  }
}

std::string Quote(std::string_view s, bool asciiOnly) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      // A byte that does not decode is escaped alone and the loop advances by one, so valid text
      // after it is still found.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2, false);
      ++i;
      continue;
    }
    std::string_view raw = s.substr(i, n);
    i += n;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r < 0x80 && printable(r)) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && !asciiOnly && printable(r)) {
      out += raw;
    } else {
      AppendRuneEscape(out, r);
    }
  }
  out += '"';
  return out;
}

namespace detail {

void AppendPadded(std::string& out, std::string_view text, const Conversion& conv) {
  // Width is measured in characters, not bytes: "né" with width 5 gets 3 fill characters. Without
  // a width the count is skipped.
  size_t n = conv.width > 0 ? countChars(text) : 0;
  size_t pad = conv.width > 0 && static_cast<size_t>(conv.width) > n ? conv.width - n : 0;
  if (pad == 0) {
    out += text;
  } else if (conv.minus) {
    out += text;
    out.append(pad, ' ');
  } else {
    // Zeros go in front of the whole text, even before a sign in it, so signed numbers use
    // appendSigned instead.
    out.append(pad, conv.zero ? '0' : ' ');
    out += text;
  }
}

void AppendBadVerb(std::string& out, const Conversion& conv, std::string_view type,
                   std::string_view value) {
  out += "%!";
  out += conv.verb;
  out += '(';
  out += type;
  out += '=';
  out += value;
  out += ')';
}

void AppendBool(std::string& out, bool v, const Conversion& conv) {
  if (conv.verb == 'v' || conv.verb == 't') return AppendPadded(out, v ? "true" : "false", conv);
  AppendBadVerb(out, conv, "bool", v ? "true" : "false");
}

char* PutDecimal(char* p, uint64_t magnitude, bool negative, const Conversion& conv) {
  size_t count = 1;
  for (uint64_t rest = magnitude; rest >= 10; rest /= 10) ++count;
  // The layout of appendSigned.
  const char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : '\0';
  size_t len = (sign != '\0' ? 1 : 0) + count;
  const auto width = conv.width > 0 ? static_cast<size_t>(conv.width) : 0;
  const size_t zeros = conv.zero && !conv.minus && width > len ? width - len : 0;
  len += zeros;
  const size_t pad = width > len ? width - len : 0;
  // Padding is at most kMaxPlacedWidth bytes: fixed-size fills, which need no library call.
  if (pad > 0 && !conv.minus) {
    // The whole block is written although just pad bytes are kept. Sign and digits then overwrite
    // the surplus, so the fills must come first. A width above kMaxPlacedWidth could make pad
    // larger than the block.
    std::memset(p, ' ', kMaxPlacedWidth);
    p += pad;
  }
  if (sign != '\0') *p++ = sign;
  if (zeros > 0) {
    std::memset(p, '0', kMaxPlacedWidth);
    p += zeros;
  }
  char* end = p + count;
  // Fills from the right, two digits a step: 12345 places 45, then 23, and leaves 1 for the last
  // branch below.
  for (p = end; magnitude >= 100; magnitude /= 100) {
    p -= 2;
    PutTwoDigits(p, static_cast<unsigned>(magnitude % 100));
  }
  if (magnitude >= 10) {
    PutTwoDigits(p - 2, static_cast<unsigned>(magnitude));
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  if (pad > 0 && conv.minus) {
    std::memset(end, ' ', kMaxPlacedWidth);
    end += pad;
  }
  return end;
}

void AppendDecimal(std::string& out, uint64_t magnitude, bool negative, const Conversion& conv) {
  // A missing width is -1 and passes this test too. Wider results would not fit buf and go through
  // appendSigned.
  if (conv.width <= kMaxPlacedWidth) {
    char buf[kDecimalRoom];
    out.append(buf, static_cast<size_t>(PutDecimal(buf, magnitude, negative, conv) - buf));
    return;
  }
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
  appendSigned(out, std::string_view(buf, static_cast<size_t>(end - buf)), negative, conv);
}

void AppendInt(std::string& out, uint64_t magnitude, bool negative, std::string_view type,
               const Conversion& conv) {
  // AppendDecimal ignores precision, so a conversion that has one takes the general path below.
  if ((conv.verb == 'v' || conv.verb == 'd') && conv.prec < 0)
    return AppendDecimal(out, magnitude, negative, conv);
  std::string digits;
  switch (conv.verb) {
    case 'v':
    case 'd':
      digits = std::to_string(magnitude);
      break;
    case 'x':
    case 'X':
      appendHex(digits, magnitude, 0, conv.verb == 'X');
      break;
    case 'o':
    case 'b': {
      // An octal digit takes 3 bits, a binary one 1. Digits arrive lowest first and are put in
      // front: 10 under %b builds 0, 10, 010, 1010.
      unsigned shift = conv.verb == 'o' ? 3 : 1;
      uint64_t v = magnitude;
      do {
        digits.insert(digits.begin(), static_cast<char>('0' + (v & ((1u << shift) - 1))));
        v >>= shift;
      } while (v != 0);
      break;
    }
    case 'c':
    case 'q': {
      std::string utf8;
      // Negative numbers and those past U+10FFFF are no characters and print as U+FFFD.
      AppendRune(utf8,
                 negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
      if (conv.verb == 'c') return AppendPadded(out, utf8, conv);
      std::string quoted = Quote(utf8);
      quoted.front() = '\'';
      quoted.back() = '\'';
      return AppendPadded(out, quoted, conv);
    }
    default:
      return AppendBadVerb(out, conv, type, (negative ? "-" : "") + std::to_string(magnitude));
  }
  // Precision is the minimum digit count: 42 with precision 5 becomes 00042, and 0 with precision
  // 0 loses its digit.
  if (conv.prec >= 0) {
    if (conv.prec == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(conv.prec))
      digits.insert(0, conv.prec - digits.size(), '0');
  }
  if (conv.sharp) {
    if (conv.verb == 'x') digits.insert(0, "0x");
    if (conv.verb == 'X') digits.insert(0, "0X");
    if (conv.verb == 'o' && digits.front() != '0') digits.insert(0, "0");
    if (conv.verb == 'b') digits.insert(0, "0b");
  }
  Conversion s = conv;
  // An explicit precision turns zero fill off: 42 with width 8 and precision 5 prints as three
  // blanks and 00042.
  if (conv.prec >= 0) s.zero = false;
  appendSigned(out, digits, negative, s);
}

void AppendFloat(std::string& out, double v, std::string_view type, const Conversion& conv) {
  char verb = conv.verb;
  if (verb == 'v') verb = 'g';
  if (verb == 'F') verb = 'f';
  if (verb != 'g' && verb != 'G' && verb != 'e' && verb != 'E' && verb != 'f') {
    return AppendBadVerb(out, conv, type, FormatFloat(v, 'g', -1));
  }
  int prec = conv.prec;
  // g and G keep -1, which asks FormatFloat for the shortest form.
  if (prec < 0 && (verb == 'e' || verb == 'E' || verb == 'f')) prec = 6;
  // The type name selects the bit size; with 64 bits, 0.1f would show the extra digits of its
  // double value.
  std::string text = FormatFloat(v, verb, prec, type == "float32" ? 32 : 64);
  if (text == "NaN" || text == "+Inf" || text == "-Inf") {
    // Zeros in front of a word such as NaN would make no sense, so these are padded with blanks.
    Conversion s = conv;
    s.zero = false;
    if (text == "+Inf" && !conv.plus) text = conv.space ? " Inf" : "+Inf";
    return AppendPadded(out, text, s);
  }
  bool negative = !text.empty() && text.front() == '-';
  // The sign comes off so that appendSigned can put it before the zeros: -1.5 with width 6 and
  // zero gives "-001.5".
  if (negative) text.erase(0, 1);
  appendSigned(out, text, negative, conv);
}

void AppendText(std::string& out, std::string_view v, const Conversion& conv) {
  switch (conv.verb) {
    case 'v':
    case 's':
      // Precision counts characters here and under q, where it applies before quoting; under x and
      // X it counts bytes.
      if (conv.prec >= 0) v = v.substr(0, prefixBytes(v, static_cast<size_t>(conv.prec)));
      return AppendPadded(out, v, conv);
    case 'q':
      if (conv.prec >= 0) v = v.substr(0, prefixBytes(v, static_cast<size_t>(conv.prec)));
      return AppendPadded(out, Quote(v, conv.plus), conv);
    case 'x':
    case 'X': {
      std::string hex;
      if (conv.prec >= 0 && v.size() > static_cast<size_t>(conv.prec)) v = v.substr(0, conv.prec);
      for (char c : v) appendHex(hex, static_cast<unsigned char>(c), 2, conv.verb == 'X');
      return AppendPadded(out, hex, conv);
    }
    default:
      AppendBadVerb(out, conv, "string", v);
  }
}

void AppendAddress(std::string& out, const void* p, const Conversion& conv) {
  auto u = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  switch (conv.verb) {
    case 'v':
    case 'p': {
      // A null address prints as 0x0 here; the <nil> text comes from AppendNil.
      std::string hex = "0x";
      appendHex(hex, u, 0, false);
      return AppendPadded(out, hex, conv);
    }
    case 'd':
    case 'x':
    case 'X':
      return AppendInt(out, u, false, "pointer", conv);
    default: {
      std::string hex = "0x";
      appendHex(hex, u, 0, false);
      AppendBadVerb(out, conv, "pointer", hex);
    }
  }
}

// Width and flags apply under v and p; other verbs give an unpadded form such as %!d(<nil>).
void AppendNil(std::string& out, const Conversion& conv) {
  if (conv.verb == 'v') return AppendPadded(out, "<nil>", conv);
  if (conv.verb == 'p') return AppendPadded(out, "0x0", conv);
  out += "%!";
  out += conv.verb;
  out += "(<nil>)";
}

std::string Demangle(const char* mangled) {
  int status = 0;
  // The demangler returns a malloc'ed buffer, hence std::free as deleter. A name it cannot
  // demangle is returned as it came.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace detail
}  // namespace common::fmt
