/*
 * Reads levels and destinations from raw JSON tokens, writes them back, and maps levels to the
 * severities of the JSON core. Reading first normalises the token, then compares it, quotes
 * included, with the stored values of the fixed constants. Writing hands back that same stored
 * value, so whatever is written for a listed constant reads back as that constant.
 */
#include "common/runtime/logger/level.h"

#include <array>

namespace common::runtime::logger {

namespace {

// The raw token without surrounding white space, upper-cased by code point. Only ASCII letters
// and the two letters whose upper case is ASCII (dotless i, long s) can take part in a match
// with the fixed words, so other characters are left as they are.
std::string normalise(std::string_view raw) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!raw.empty() && space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && space(raw.back())) raw.remove_suffix(1);
  std::string up;
  up.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Plain char may be signed, in which case a byte such as 0xC4 would be negative and never
    // equal the constants below.
    const auto c = static_cast<unsigned char>(raw[i]);
    // The bound check keeps a lead byte at the very end from reading past the text. A match turns
    // two bytes into one, hence the extra step of i.
    if (i + 1 < raw.size() && c == 0xC4 && static_cast<unsigned char>(raw[i + 1]) == 0xB1) {
      up += 'I';  // U+0131
      ++i;
    } else if (i + 1 < raw.size() && c == 0xC5 && static_cast<unsigned char>(raw[i + 1]) == 0xBF) {
      up += 'S';  // U+017F
      ++i;
    } else {
      up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
  }
  return up;
}

errors::Error writeValue(std::string_view value, std::string& out) {
  // A default-constructed level or destination ends up here; out is left untouched.
  if (value.empty()) return errors::New("logger: no JSON value for an unset setting");
  out.append(value);
  return nullptr;
}

}  // namespace

errors::Error LogLevel::UnmarshalJSON(std::string_view rawToken) {
  static constexpr std::array levels = {OFF, FATAL, ERROR, WARN, INFO, DEBUG, TRACE};
  // The quotes survive, so a token "warn" becomes "WARN" and matches, while a bare WARN does not.
  const std::string token = normalise(rawToken);
  *this = INFO;
  for (const auto& level : levels) {
    if (token == level.value()) {
      *this = level;
      break;
    }
  }
  return nullptr;
}

errors::Error LogLevel::MarshalJSON(std::string& out) const { return writeValue(value_, out); }

std::string LogLevel::Format(char, bool plus) const {
  const std::string order = std::to_string(order_);
  if (plus)
    return "{order:" + order + " name:" + std::string(name_) + " value:" + std::string(value_) +
           "}";
  return "{" + order + " " + std::string(name_) + " " + std::string(value_) + "}";
}

errors::Error Destination::UnmarshalJSON(std::string_view rawToken) {
  // MEMORY is not in this list, so its word reads as FILE.
  static constexpr std::array destinations = {FILE, STDOUT, STDERR, DISCARD};
  const std::string token = normalise(rawToken);
  *this = FILE;
  for (const auto& d : destinations) {
    if (token == d.value()) {
      *this = d;
      break;
    }
  }
  return nullptr;
}

errors::Error Destination::MarshalJSON(std::string& out) const { return writeValue(value_, out); }

std::string Destination::Format(char, bool plus) const {
  const std::string order = std::to_string(order_);
  if (plus) return "{order:" + order + " value:" + std::string(value_) + "}";
  return "{" + order + " " + std::string(value_) + "}";
}

Severity SeverityOf(const LogLevel& level) {
  // Orders 50 and 60 share Debug, the lowest severity there is. The default takes INFO (40) and
  // also order 0, which both OFF and an unset level have.
  switch (level.order()) {
    case 10:
      return Severity::DPanic;
    case 20:
      return Severity::Error;
    case 30:
      return Severity::Warn;
    case 50:
    case 60:
      return Severity::Debug;
    default:
      return Severity::Info;
  }
}

}  // namespace common::runtime::logger
