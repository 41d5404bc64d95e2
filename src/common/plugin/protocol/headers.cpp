/*
 * Lookups return copies and treat an absent name as empty, while both setters replace the whole
 * value list, the single-value one by way of the other.
 */
#include "common/plugin/protocol/headers.h"

namespace common::plugin::protocol {

std::string Headers::GetKeyValue(std::string_view key) const {
  auto it = find(key);
  // A name may be stored with an empty list, on which front() would be undefined.
  if (it == end() || it->second.empty()) return "";
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(std::string_view key) const {
  auto it = find(key);
  if (it == end()) return {};
  return it->second;
}

void Headers::SetKeyValue(std::string_view key, std::string value) {
  SetKeyValues(key, std::vector<std::string>{std::move(value)});
}

void Headers::SetKeyValues(std::string_view key, std::vector<std::string> values) {
  // Searching by view first builds a key string only for a new name.
  auto it = find(key);
  if (it == end()) {
    emplace(HeaderKey(key), std::move(values));
  } else {
    it->second = std::move(values);
  }
}

}  // namespace common::plugin::protocol
