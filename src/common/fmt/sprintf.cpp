#include "common/fmt/sprintf.h"

namespace common::fmt::detail {
namespace {

// Reads a decimal number at s[i], advancing i; -1 when there is none.
int readNumber(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
  int n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (n < 1'000'000) n = n * 10 + (s[i] - '0');
    ++i;
  }
  return n;
}

}  // namespace

std::string format(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  AppendFormatted(out, fmt, args);
  return out;
}

}  // namespace common::fmt::detail

namespace common::fmt {

void AppendFormatted(std::string& out, std::string_view fmt, ArgPack args) {
  using detail::AppendPadded;
  using detail::Arg;
  using detail::readNumber;
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt, i);
      break;
    }
    out.append(fmt, i, pct - i);
    i = pct + 1;
    Conversion conv;
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '+') {
        conv.plus = true;
      } else if (c == '-') {
        conv.minus = true;
      } else if (c == '0') {
        conv.zero = true;
      } else if (c == '#') {
        conv.sharp = true;
      } else if (c == ' ') {
        conv.space = true;
      } else {
        break;
      }
    }
    conv.width = readNumber(fmt, i);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      conv.prec = readNumber(fmt, i);
      if (conv.prec < 0) conv.prec = 0;
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one whole UTF-8 character.
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(fmt[i]);
    if (lead >= 0xC0) len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string_view verb = fmt.substr(i, len);
    i += verb.size();
    if (verb == "%") {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    conv.verb = verb.size() == 1 ? verb[0] : '?';
    if (conv.verb == 'v' && conv.plus) {
      conv.plus = false;
      conv.plusV = true;
    }
    if (conv.minus) conv.zero = false;
    const Arg& arg = args[next++];
    if (conv.verb == 'T') {
      AppendPadded(out, arg.typeName(), conv);
      continue;
    }
    arg.print(out, arg.value, conv);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].typeName();
      out += '=';
      args[k].print(out, args[k].value, Conversion{});
    }
    out += ')';
  }
}

}  // namespace common::fmt
