// The periodic rebuild of the process-wide file-system and registry tables.
#pragma once

#include <chrono>
#include <string_view>

#include "common/runtime/logger/log_fwd.h"

namespace plugin {

inline constexpr std::chrono::seconds kReinitPeriod{3600};

// Rebuilds the two registry key tables, in their fixed order, then the file-system differ's cache.
void ReinitInternalMaps(common::runtime::logger::Log& log, std::string_view txn);

}  // namespace plugin
