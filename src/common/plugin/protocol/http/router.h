// Matching request paths against route templates such as "/items/{id}/parts/{part}".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace common::plugin::protocol::http {

class PathTemplate {
 public:
  // A variable in braces matches one or more characters other than "/"; everything else
  // matches itself.
  explicit PathTemplate(std::string_view text);

  // True when path matches the whole template; fills vars with the variables' values.
  bool Match(std::string_view path, std::map<std::string, std::string>& vars) const;

 private:
  struct piece {
    bool variable;
    std::string text;  // literal text, or the variable's name
  };
  bool matchFrom(std::size_t pieceIndex, std::string_view rest,
                 std::map<std::string, std::string>& vars) const;

  std::vector<piece> pieces_;
};

}  // namespace common::plugin::protocol::http
