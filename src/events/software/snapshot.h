// Taking one snapshot of the installed packages, within a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "common/env/runner.h"
#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/sync/context.h"
#include "events/software/agent_packages.h"
#include "events/software/installed_software.h"

namespace events::software {

// The message of every error line about a failed collection of the installed packages.
inline constexpr char kFetchError[] = "Unable to fetch Data";

// What one snapshot runs and reads, and its time limit; production values by default.
struct CollectionSettings {
  // Runs the package managers and the product check.
  std::shared_ptr<const common::env::Runner> runner = common::env::ProcessRunner();
  std::string agentPackagesFile = kAgentPackagesFile;
  // How long one collection may take, package manager and product check together.
  std::chrono::nanoseconds timeLimit = std::chrono::seconds(60);
};

// The installed packages (dpkg, else rpm) plus the agent's product where the package manager
// does not list it. Fails with "Installed Software query timeout" when no listing came within
// the time limit: a package manager still running then is killed and reaped, and when neither
// could be run the limit is waited out. A cancelled ctx ends the collection at once the same
// way and fails with "Installed Software query cancelled". A package manager or product check
// that was killed by a signal, or failed after printing, fails it at once with "Installed
// Software query failed: PROGRAM: HOW" (logged as "Install Software command failed: ...").
common::errors::Result<SoftwareSnapShot> createInstalledSoftwareSnapShot(
    const common::sync::Context& ctx, const std::string& txn,
    const CollectionSettings& settings = {});

}  // namespace events::software
