// Header names of the plugin protocol and the header map of its messages.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace common::plugin::protocol {

using HeaderKey = std::string;

inline constexpr std::string_view RequestIDHeader = "X-Request-Id";
inline constexpr std::string_view ErrorCodeHeader = "Pellamore-Plugin-Error-Code";
inline constexpr std::string_view ContentTypeHeader = "Content-Type";
inline constexpr std::string_view BrokerPathHeader = "Pellamore-Plugin-Broker-Path";
inline constexpr std::string_view ResourcePathHeader = "Pellamore-Plugin-Resource-Path";
inline constexpr std::string_view PersistDataHeader = "Pellamore-Plugin-Persist-Data";
inline constexpr std::string_view TaskBodyHeader = "Pellamore-Plugin-Task-Body";
inline constexpr std::string_view UserAgentHeader = "User-Agent";

// Header values by name. Names are compared byte for byte; nothing here changes their case.
// Iteration runs in ascending byte order of the names, the order they are written in.
class Headers : public std::map<HeaderKey, std::vector<std::string>, std::less<>> {
 public:
  using map::map;

  // The first value stored under exactly key, or "" when there is none.
  std::string GetKeyValue(std::string_view key) const;
  // The values stored under key; empty when absent.
  std::vector<std::string> GetKeyValues(std::string_view key) const;
  // Replaces whatever is stored under key with the one value.
  void SetKeyValue(std::string_view key, std::string value);
  // Stores values under key, replacing what was there.
  void SetKeyValues(std::string_view key, std::vector<std::string> values);
};

}  // namespace common::plugin::protocol
