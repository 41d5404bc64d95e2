// Walks JSON text that ScanValue has already accepted; it therefore checks nothing itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::json::detail {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The first byte of the next value, after white space.
  char Peek();
  // Skips the next value and returns its text.
  std::string_view SkipValue();
  // Reads a string value: escapes resolved, invalid UTF-8 bytes and unpaired surrogate escapes
  // replaced by U+FFFD.
  std::string ReadString();
  // Reads a number or literal token (true, false, null) as it stands.
  std::string_view ReadToken();

  // Opens an object; NextKey then reads each member name and its colon, and returns false after
  // the closing brace.
  void EnterObject();
  bool NextKey(std::string& key);
  // Opens an array; NextElement returns false after the closing bracket.
  void EnterArray();
  bool NextElement();

 private:
  void skipSpace();
  void skipString();
  // Steps over a separating comma; false (and the closer consumed) at the container's end.
  bool nextItem(char closer);

  std::string_view s_;
  size_t i_ = 0;
};

// "string", "number", "object", "array", "bool" or "null" for a value's first byte.
std::string_view KindOf(char first);

}  // namespace common::json::detail
