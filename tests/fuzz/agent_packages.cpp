// The agent's packages file, read for the version of the agent's own product.
#include "events/software/agent_packages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  events::software::BrimvalettaCfg cfg;
  events::software::unmarshalJSONForBrimvalettaCfg(
      std::string_view(reinterpret_cast<const char*>(data), size), cfg);
  return 0;
}
