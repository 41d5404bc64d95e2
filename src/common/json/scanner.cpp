/*
 * Checks JSON syntax without building values and finds where a value begins and ends. The loop in
 * Run alternates between reading a value and handling what follows it, and keeps open brackets on
 * stack_ instead of recursing, so deep nesting does not use up the call stack. The helpers record
 * the first error in result_, which ends the loop; running out of input also sets truncated, so
 * callers can tell it from bad text. ValidateWhole additionally rejects anything but white space
 * after the value.
 */
#include "common/json/scanner.h"

#include <string>
#include <vector>

#include "common/fmt/conversion.h"

namespace common::json::detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Replaces the outer quotes of the quoted text with single ones. The two quote characters are
// spelled out because whether they need a backslash depends on the quotes around them.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = fmt::Quote(std::string_view(&c, 1));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

class scanner {
 public:
  explicit scanner(std::string_view s) : s_(s) {}

  ScanResult Run(size_t pos) {
    i_ = SkipSpace(s_, pos);
    result_.begin = i_;
    // True when a value must come next; false when a value has just ended and a comma, a closing
    // bracket or the end is due.
    bool wantValue = true;
    while (!result_.err) {
      if (wantValue) {
        wantValue = value();
        continue;
      }
      // Tested before white space is skipped, so end lies right behind the value: for "1 " it is
      // 1.
      if (stack_.empty()) break;
      i_ = SkipSpace(s_, i_);
      // A container is still open here, so the end of input is an error, which atEnd has already
      // recorded.
      if (atEnd()) break;
      char c = s_[i_];
      if (stack_.back() == '{') {
        if (c == ',') {
          ++i_;
          // Goes straight to a name, so {"a":1,} fails at the closing brace.
          wantValue = key();
        } else if (c == '}') {
          ++i_;
          stack_.pop_back();
        } else {
          fail(c, "after object key:value pair");
        }
      } else {
        if (c == ',') {
          ++i_;
          // Makes [1,] fail, since value() finds the bracket where a value has to begin.
          wantValue = true;
        } else if (c == ']') {
          ++i_;
          stack_.pop_back();
        } else {
          fail(c, "after array element");
        }
      }
    }
    result_.end = i_;
    return result_;
  }

 private:
  // Not a plain query: at the end it records the truncation error. Call it only where more input
  // is required.
  bool atEnd() {
    if (i_ < s_.size()) return false;
    result_.truncated = true;
    result_.err = errors::New("unexpected end of JSON input");
    return true;
  }

  // Reports i_ as the offset, so i_ must still stand on the offending character.
  void fail(char c, std::string_view context) {
    result_.err = errors::New("invalid character " + quoteChar(c) + " " + std::string(context) +
                              " (offset " + std::to_string(i_) + ")");
  }

  // Reads one value or opens a container; true when a value is wanted next (inside a
  // container that was just opened and is not empty).
  bool value() {
    i_ = SkipSpace(s_, i_);
    if (atEnd()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      // Checked before the push, so at most kMaxDepth containers are open at once.
      if (stack_.size() >= kMaxDepth) {
        fail(c, "exceeded max depth");
        return false;
      }
      stack_.push_back(c);
      ++i_;
      i_ = SkipSpace(s_, i_);
      if (atEnd()) return false;
      // Empty containers are closed here, the one place where a closing bracket may follow the
      // opening one or stand where an item would.
      if (s_[i_] == (c == '{' ? '}' : ']')) {
        ++i_;
        stack_.pop_back();
        return false;
      }
      // An array wants its first element next; an object needs a name and colon first, and key()
      // returns false if they are wrong.
      return c == '{' ? key() : true;
    }
    if (c == '"') {
      string();
    } else if (c == '-' || isDigit(c)) {
      number();
    } else if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      fail(c, "looking for beginning of value");
    }
    return false;
  }

  // A member name and its colon; true when the member's value comes next.
  bool key() {
    i_ = SkipSpace(s_, i_);
    if (atEnd()) return false;
    if (s_[i_] != '"') {
      fail(s_[i_], "looking for beginning of object key string");
      return false;
    }
    if (!string()) return false;
    i_ = SkipSpace(s_, i_);
    if (atEnd()) return false;
    if (s_[i_] != ':') {
      fail(s_[i_], "after object key");
      return false;
    }
    ++i_;
    return true;
  }

  // Starts on the opening quote; true once the closing quote is consumed. Bytes from 0x80 up pass
  // unchecked, so invalid UTF-8 is accepted here and replaced when Reader decodes the string.
  bool string() {
    ++i_;
    for (;;) {
      if (atEnd()) return false;
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative and wrongly
      // count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        fail(c, "in string literal");
        return false;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      ++i_;
      if (atEnd()) return false;
      char e = s_[i_];
      if (e == 'u') {
        ++i_;
        for (int k = 0; k < 4; ++k, ++i_) {
          if (atEnd()) return false;
          if (!isHex(s_[i_])) {
            fail(s_[i_], "in \\u hexadecimal character escape");
            return false;
          }
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        ++i_;
      } else {
        fail(e, "in string escape code");
        return false;
      }
    }
  }

  void digits() {
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
  }

  void number() {
    if (s_[i_] == '-') {
      ++i_;
      if (atEnd()) return;
    }
    // A leading zero ends the integer part. In "01" the number stops after the 0, and the 1 is
    // then rejected by whoever checks what follows the value.
    if (s_[i_] == '0') {
      ++i_;
    } else if (isDigit(s_[i_])) {
      digits();
    } else {
      return fail(s_[i_], "in numeric literal");
    }
    // Tests the bounds directly instead of using atEnd, because a number may properly end with the
    // input, as in "12".
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      // After the point a digit is mandatory, so "1." is truncated input and "1.x" an invalid
      // character.
      if (atEnd()) return;
      if (!isDigit(s_[i_])) return fail(s_[i_], "after decimal point in numeric literal");
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (atEnd()) return;
      if (!isDigit(s_[i_])) return fail(s_[i_], "in exponent of numeric literal");
      digits();
    }
  }

  // Compares letter by letter to tell "nu", which is truncated, from "nux", which fails at x with
  // 'l' expected.
  void literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (atEnd()) return;
      if (s_[i_] != word[k]) {
        return fail(s_[i_],
                    "in literal " + std::string(word) + " (expecting " + quoteChar(word[k]) + ")");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  // Opening brackets of the containers still open, innermost last.
  std::vector<char> stack_;
  ScanResult result_;
};

}  // namespace

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

ScanResult ScanValue(std::string_view s, size_t pos) { return scanner(s).Run(pos); }

errors::Error ValidateWhole(std::string_view s) {
  ScanResult r = ScanValue(s, 0);
  if (r.err) return r.err;
  // For "{} x" the value ends at 2 and rest is 3, the offset given in the error.
  size_t rest = SkipSpace(s, r.end);
  if (rest < s.size()) {
    return errors::New("invalid character " + quoteChar(s[rest]) +
                       " after top-level value (offset " + std::to_string(rest) + ")");
  }
  return nullptr;
}

}  // namespace common::json::detail
