// Holds the text of one JSON value as it stood, to be decoded later or written back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace common::json {

struct RawMessage {
  std::string bytes;  // empty when nothing was decoded; a JSON null reads as "null"

  errors::Error UnmarshalJSON(std::string_view raw) {
    bytes.assign(raw);
    return nullptr;
  }
  // Writes the held text ("null" when empty); Marshal compacts and escapes it.
  errors::Error MarshalJSON(std::string& out) const {
    out += bytes.empty() ? std::string_view("null") : std::string_view(bytes);
    return nullptr;
  }
  bool operator==(const RawMessage&) const = default;
};

}  // namespace common::json
