// What the line parser is asked to do and what it gives back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace common::procParser {

// How a line is split into values.
enum Mode : int {
  ModeKeyValue = 10,   // at ":" first, then every piece at " "
  ModeTabular = 20,    // at " "
  ModeSeparator = 30,  // at Config::Separator
};

// The parser's own settings (not the plugin configuration).
struct Config {
  Mode ParserMode{};
  bool IgnoreNewLine = false;  // skip lines of zero length
  int KeyField = 0;            // index of the value that keys Data::Map
  std::string Separator;       // used by ModeSeparator only
  // Leave Data::Map empty, for callers that read Lines only: the map holds a copy of every line,
  // which doubled the cost of parsing a listing.
  bool SkipMap = false;
};

// The values one input line yielded, possibly none.
struct Line {
  std::vector<std::string> Values;
  bool operator==(const Line&) const = default;
};

struct Data {
  std::vector<Line> Lines;          // every handled line, in input order
  std::map<std::string, Line> Map;  // by the value at KeyField; a later line replaces an earlier
};

}  // namespace common::procParser
