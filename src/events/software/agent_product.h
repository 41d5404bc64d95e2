// The agent's own product, which the package manager may not list.
#pragma once

#include <optional>
#include <utility>

#include "common/env/env.h"
#include "common/errors/error.h"
#include "common/sync/context.h"
#include "events/software/installed_software.h"

namespace events::software {

// No record when dpkg already lists the product (checked through bash, within limits);
// otherwise the product's record, versioned from the agent packages file at packagesFile, or the
// error of reading that file.
std::pair<std::optional<InstalledSoftware>, common::errors::Error> getCustomInstalledSoftware(
    const common::sync::Context& ctx, const common::env::RunLimits& limits,
    const common::env::Env& env, const std::string& packagesFile);

}  // namespace events::software
