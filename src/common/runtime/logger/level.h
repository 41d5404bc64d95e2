// Levels, destinations and formats of the logger's settings, with their JSON forms.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace common::runtime::logger {

// One of the fixed levels below, or the unset level (all fields empty). A record is written
// when its level's order is at most the order of the instance's effective level.
class LogLevel {
 public:
  constexpr LogLevel() = default;
  constexpr LogLevel(int order, std::string_view name, std::string_view value)
      : order_(order), name_(name), value_(value) {}

  constexpr int order() const { return order_; }
  // The level word filled with spaces to six characters ("INFO  ").
  constexpr std::string_view name() const { return name_; }
  // The word in double quotes, as written in JSON ("\"INFO\"").
  constexpr std::string_view value() const { return value_; }

  friend constexpr bool operator==(const LogLevel& a, const LogLevel& b) {
    return a.order_ == b.order_ && a.name_ == b.name_ && a.value_ == b.value_;
  }

  // Reading never fails: the raw token is trimmed, upper-cased and compared with the quoted
  // words of the fixed levels; anything else (another word, a number, null) reads as INFO.
  errors::Error UnmarshalJSON(std::string_view rawToken);
  // Writes the quoted word; an unset level has none and is an error.
  errors::Error MarshalJSON(std::string& out) const;
  // %v prints {40 INFO   "INFO"}, %+v {order:40 name:INFO   value:"INFO"}.
  std::string Format(char verb, bool plus) const;

 private:
  int order_ = 0;
  std::string_view name_;
  std::string_view value_;
};

inline constexpr LogLevel OFF{0, "OFF   ", "\"OFF\""};
inline constexpr LogLevel FATAL{10, "FATAL ", "\"FATAL\""};
inline constexpr LogLevel ERROR{20, "ERROR ", "\"ERROR\""};
inline constexpr LogLevel WARN{30, "WARN  ", "\"WARN\""};
inline constexpr LogLevel INFO{40, "INFO  ", "\"INFO\""};
inline constexpr LogLevel DEBUG{50, "DEBUG ", "\"DEBUG\""};
inline constexpr LogLevel TRACE{60, "TRACE ", "\"TRACE\""};

// Where text records go. Orders 1 to 4 are valid; anything else is replaced by FILE wherever
// a destination is examined. MEMORY shares STDOUT's order and is told apart by its value.
class Destination {
 public:
  constexpr Destination() = default;
  constexpr Destination(int order, std::string_view value) : order_(order), value_(value) {}

  constexpr int order() const { return order_; }
  constexpr std::string_view value() const { return value_; }
  constexpr bool Valid() const { return order_ >= 1 && order_ <= 4; }

  friend constexpr bool operator==(const Destination& a, const Destination& b) {
    return a.order_ == b.order_ && a.value_ == b.value_;
  }

  // Like LogLevel: FILE, STDOUT, STDERR or DISCARD by quoted word, anything else FILE.
  errors::Error UnmarshalJSON(std::string_view rawToken);
  errors::Error MarshalJSON(std::string& out) const;
  std::string Format(char verb, bool plus) const;

 private:
  int order_ = 0;
  std::string_view value_;
};

inline constexpr Destination FILE{1, "\"FILE\""};
inline constexpr Destination STDOUT{2, "\"STDOUT\""};
inline constexpr Destination STDERR{3, "\"STDERR\""};
inline constexpr Destination DISCARD{4, "\"DISCARD\""};
inline constexpr Destination MEMORY{2, "\"MEMORY\""};

// "JSON" (exactly) selects JSON records; anything else, the empty text included, text lines.
using LogFormat = std::string;
inline constexpr std::string_view JSON = "JSON";
inline constexpr std::string_view Text = "Text";

// Severities of the structured core that writes JSON records.
enum class Severity { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3 };

// The core severity of a record of this level (see the level table).
Severity SeverityOf(const LogLevel& level);

}  // namespace common::runtime::logger
