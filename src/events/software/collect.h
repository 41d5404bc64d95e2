// Listing the installed packages through the system's package manager.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/env/read_closer.h"
#include "common/sync/context.h"
#include "events/software/installed_software.h"
#include "events/software/snapshot.h"

namespace events::software {

// The packages dpkg lists, else those rpm lists, plus the agent's product where dpkg does not
// list it. Nothing when neither package manager gave a listing, the listing could not be parsed,
// or the run was cut short by ctx or deadline (the program is then killed and reaped).
std::optional<SoftwareSnapShot> collectInstalledSoftware(
    const common::sync::Context& ctx, std::chrono::steady_clock::time_point deadline,
    const std::string& txn, const CollectionSettings& settings);

// The records of a package-manager listing: per line of tab-separated values, the name (leading
// single quotes removed), version and publisher; lines with fewer than three values are skipped
// and a later line replaces an earlier one of the same name. Nothing when it cannot be parsed.
std::optional<SoftwareSnapShot> readPackageListing(std::shared_ptr<common::env::ReadCloser> stream);

}  // namespace events::software
