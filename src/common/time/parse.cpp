/*
 * Turns RFC 1123 (numeric zone) and RFC 3339 text into a Time, or into an error that quotes the
 * text. Each parser walks one cursor from left to right through a chain of && steps, so the first
 * mismatch ends the parse, and collects the numbers in a fields value. The cursor checks shape
 * only; build then checks the calendar and clock ranges and converts to Unix seconds. Text that
 * does not fit the layout and text with an impossible value therefore give different errors.
 */
#include "common/time/parse.h"

#include <array>
#include <chrono>

namespace common::time {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// A cursor over the text; every step reports whether it matched.
class cursor {
 public:
  explicit cursor(std::string_view s) : s_(s) {}

  bool Literal(std::string_view lit) {
    // substr clips to what is left, so text shorter than lit compares unequal instead of reading
    // past the end.
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // Exactly n digits when fixed, else between 1 and n digits.
  bool Digits(size_t n, bool fixed, int& out) {
    size_t i = 0;
    out = 0;
    while (i < n && i < s_.size() && s_[i] >= '0' && s_[i] <= '9') out = out * 10 + (s_[i++] - '0');
    // With n = 2, "123" yields 12 and leaves "3" for the next step to reject. A failed call
    // consumes nothing, though out may already have changed.
    if (i == 0 || (fixed && i != n)) return false;
    s_.remove_prefix(i);
    return true;
  }

  // One of names (lower case), compared without regard to ASCII case; index in out.
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& out) {
    // The loop below reads three characters unchecked, so every name in the tables must have at
    // least three too.
    if (s_.size() < 3) return false;
    for (size_t i = 0; i < N; ++i) {
      bool same = true;
      for (size_t k = 0; k < 3; ++k) {
        char c = s_[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = same && c == names[i][k];
      }
      if (same) {
        out = static_cast<int>(i);
        s_.remove_prefix(3);
        return true;
      }
    }
    return false;
  }

  // An optional fraction: separator then at least one digit; digits past nine are dropped.
  void Fraction(std::string_view separators, int& nanos) {
    nanos = 0;
    // A separator without a digit after it stays in the text, so the parser's next step fails on
    // it.
    if (s_.size() < 2 || separators.find(s_[0]) == std::string_view::npos || s_[1] < '0' ||
        s_[1] > '9') {
      return;
    }
    size_t i = 1;
    // The first digit counts 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After the
    // ninth digit scale has become 0 and further digits add nothing.
    int scale = 100'000'000;
    for (; i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; ++i) {
      nanos += (s_[i] - '0') * scale;
      scale /= 10;
    }
    s_.remove_prefix(i);
  }

  // +hhmm / -hhmm, or +hh:mm with colon.
  bool Offset(bool colon, int& seconds) {
    if (s_.empty() || (s_[0] != '+' && s_[0] != '-')) return false;
    int sign = s_[0] == '-' ? -1 : 1;
    // The sign stays consumed even when the digits fail, so a caller must give up after a false
    // return rather than try another form.
    s_.remove_prefix(1);
    int hh = 0, mm = 0;
    if (!Digits(2, true, hh) || (colon && !Literal(":")) || !Digits(2, true, mm)) return false;
    if (hh > 24 || mm > 60) return false;
    seconds = sign * (hh * 3600 + mm * 60);
    return true;
  }

  bool Done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

struct fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
};

errors::Result<Time> build(const fields& f, std::string_view text) {
  using namespace std::chrono;
  year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)),
                     day(static_cast<unsigned>(f.day))};
  // ok() knows month lengths and leap years, so 30 February is refused here. A leap second written
  // as :60 is refused as well.
  if (f.month < 1 || f.month > 12 || !ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) {
    return {Time{}, errors::New("parsing time \"" + std::string(text) + "\": value out of range")};
  }
  int64_t days = sys_days(ymd).time_since_epoch().count();
  // Local time minus offset is UTC: 10:00 at +02:00 is 36000 - 7200 = 28800, or 08:00.
  int64_t unix = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offset;
  return {Time::FromUnix(unix, f.nanos, f.offset), nullptr};
}

errors::Error badFormat(std::string_view text, std::string_view layout) {
  return errors::New("parsing time \"" + std::string(text) + "\" as \"" + std::string(layout) +
                     "\": cannot parse");
}

}  // namespace

errors::Result<Time> ParseRFC1123Z(std::string_view text) {
  constexpr std::string_view layout = "Mon, 02 Jan 2006 15:04:05 -0700";
  cursor c(text);
  fields f;
  int weekday = 0;
  bool ok = c.Name(kDays, weekday) && c.Literal(", ") && c.Digits(2, true, f.day) &&
            c.Literal(" ") && c.Name(kMonths, f.month) && c.Literal(" ") &&
            c.Digits(4, true, f.year) && c.Literal(" ") && c.Digits(2, false, f.hour) &&
            c.Literal(":") && c.Digits(2, true, f.minute) && c.Literal(":") &&
            c.Digits(2, true, f.second);
  if (ok) {
    c.Fraction(".,", f.nanos);
    // Done comes last so that trailing text makes the parse fail.
    ok = c.Literal(" ") && c.Offset(false, f.offset) && c.Done();
  }
  if (!ok) return {Time{}, badFormat(text, layout)};
  // Name gave a zero-based index, while build expects 1 to 12: "Jan" goes from 0 to 1.
  f.month += 1;
  return build(f, text);
}

errors::Result<Time> ParseRFC3339(std::string_view text) {
  constexpr std::string_view layout = "2006-01-02T15:04:05Z07:00";
  cursor c(text);
  fields f;
  bool ok = c.Digits(4, true, f.year) && c.Literal("-") && c.Digits(2, true, f.month) &&
            c.Literal("-") && c.Digits(2, true, f.day) && c.Literal("T") &&
            c.Digits(2, true, f.hour) && c.Literal(":") && c.Digits(2, true, f.minute) &&
            c.Literal(":") && c.Digits(2, true, f.second);
  if (ok) {
    c.Fraction(".", f.nanos);
    // "Z" leaves the offset at its initial 0.
    ok = (c.Literal("Z") || c.Offset(true, f.offset)) && c.Done();
  }
  if (!ok) return {Time{}, badFormat(text, layout)};
  return build(f, text);
}

}  // namespace common::time
