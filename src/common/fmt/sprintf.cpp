#include "common/fmt/sprintf.h"

#include <cstring>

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

// Collects formatted bytes on the stack and appends them to the string in few large pieces: an
// append to a std::string per literal and per number costs more than copying the bytes.
class Staging {
 public:
  static constexpr size_t kSize = 256;

  explicit Staging(std::string& out) : out_(out) {}

  void append(const char* s, size_t n) {
    if (n == 0) return;  // s may then be null, which memcpy must not be given
    if (n > kSize - used_) {
      flush();
      if (n > kSize) {
        out_.append(s, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(char c) {
    if (used_ == kSize) flush();
    buf_[used_++] = c;
  }
  // Room for n bytes (n <= kSize); commit(end) keeps what was written up to end.
  char* room(size_t n) {
    if (n > kSize - used_) flush();
    return buf_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<size_t>(end - buf_); }

  // The string with everything staged so far, for the printers that append to it.
  std::string& out() {
    flush();
    return out_;
  }

 private:
  void flush() {
    if (used_ == 0) return;
    out_.append(buf_, used_);
    used_ = 0;
  }

  std::string& out_;
  char buf_[kSize];
  size_t used_ = 0;
};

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
  detail::Staging st(out);
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    const void* found = std::memchr(fmt.data() + i, '%', fmt.size() - i);
    if (found == nullptr) {
      st.append(fmt.data() + i, fmt.size() - i);
      break;
    }
    const auto pct = static_cast<size_t>(static_cast<const char*>(found) - fmt.data());
    st.append(fmt.data() + i, pct - i);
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
      st.append("%!(NOVERB)");
      break;
    }
    // The verb is one whole UTF-8 character.
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(fmt[i]);
    if (lead >= 0xC0) len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string_view verb = fmt.substr(i, len);
    i += verb.size();
    if (verb == "%") {
      st.append('%');
      continue;
    }
    if (next >= args.size()) {
      st.append("%!");
      st.append(verb);
      st.append("(MISSING)");
      continue;
    }
    conv.verb = verb.size() == 1 ? verb[0] : '?';
    if (conv.verb == 'v' && conv.plus) {
      conv.plus = false;
      conv.plusV = true;
    }
    if (conv.minus) conv.zero = false;
    const Arg& arg = args[next++];
    // Integers and text under their usual verbs, printed here as their printers would.
    if ((conv.verb == 'd' || conv.verb == 'v') && conv.prec < 0 && arg.kind == Arg::Kind::Integer) {
      if (conv.width <= detail::kMaxPlacedWidth) {
        st.commit(
            detail::PutDecimal(st.room(detail::kDecimalRoom), arg.magnitude, arg.negative, conv));
      } else {
        detail::AppendDecimal(st.out(), arg.magnitude, arg.negative, conv);
      }
      continue;
    }
    if ((conv.verb == 's' || conv.verb == 'v') && conv.prec < 0 && arg.kind == Arg::Kind::Text) {
      if (conv.width <= 0) {
        st.append(arg.text);
      } else {
        AppendPadded(st.out(), arg.text, conv);
      }
      continue;
    }
    if (conv.verb == 'T') {
      AppendPadded(st.out(), arg.typeName(), conv);
      continue;
    }
    arg.print(st.out(), arg.value, conv);
  }
  std::string& whole = st.out();
  if (next < args.size()) {
    whole += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) whole += ", ";
      whole += args[k].typeName();
      whole += '=';
      args[k].print(whole, args[k].value, Conversion{});
    }
    whole += ')';
  }
}

}  // namespace common::fmt
