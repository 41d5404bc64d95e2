// The agent's packages file, read only for the version of the agent's own product.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace events::software {

// Where the agent keeps its packages file.
inline constexpr char kAgentPackagesFile[] = "/opt/Brimvaletta/config/agent_packages.json";

struct BrimvalettaCfg {
  std::string Version;
};

// Reads the version text from the packages file's bytes into into.Version: the last member of
// the top-level object whose name is "version" in any letter case and whose value is a string.
// Other members and values of other types are skipped; a top-level null or anything else leaves
// into alone. The file belongs to the agent, so its content is trusted no further than that:
// reading stops at the first malformed token and keeps what was read before. Never fails; the
// error is always absent.
common::errors::Error unmarshalJSONForBrimvalettaCfg(std::string_view bytes, BrimvalettaCfg& into);

}  // namespace events::software
