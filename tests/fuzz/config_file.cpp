// The configuration loader's reading of the main file: its first JSON value decoded into the
// configuration, and the events printed
// as the watchers log them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fmt/sprintf.h"
#include "common/json/json.h"
#include "model/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  model::Config cfg;
  if (common::json::DecodeFirst(text, cfg)) return 0;
  for (const auto& event : cfg.Events) common::fmt::Sprintf("%v", event);
  return 0;
}
