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
    Spec spec;
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '+') {
        spec.plus = true;
      } else if (c == '-') {
        spec.minus = true;
      } else if (c == '0') {
        spec.zero = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else if (c == ' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    spec.width = readNumber(fmt, i);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.prec = readNumber(fmt, i);
      if (spec.prec < 0) spec.prec = 0;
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
    spec.verb = verb.size() == 1 ? verb[0] : '?';
    if (spec.verb == 'v' && spec.plus) {
      spec.plus = false;
      spec.plusV = true;
    }
    if (spec.minus) spec.zero = false;
    const Arg& arg = args[next++];
    if (spec.verb == 'T') {
      AppendPadded(out, arg.typeName(), spec);
      continue;
    }
    arg.print(out, arg.value, spec);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].typeName();
      out += '=';
      args[k].print(out, args[k].value, Spec{});
    }
    out += ')';
  }
  return out;
}

}  // namespace common::fmt::detail
