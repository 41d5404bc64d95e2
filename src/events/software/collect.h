// Listing the installed packages through the system's package manager.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/env/read_closer.h"
#include "common/errors/error.h"
#include "common/sync/context.h"
#include "events/software/installed_software.h"
#include "events/software/snapshot.h"

namespace events::software {

// What one collection gave: the packages, or neither packages nor failure when no listing came
// (neither package manager gave one, or the run was cut short by ctx, the deadline or the output
// cap; the program is then killed and reaped), or the failure of a program whose answer cannot
// be taken (see programFailure).
struct Collected {
  std::optional<SoftwareSnapShot> packages;
  common::errors::Error failed;
};

// The packages dpkg lists, else those rpm lists, plus the agent's product where dpkg does not
// list it.
Collected collectInstalledSoftware(const common::sync::Context& ctx,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::string& txn, const CollectionSettings& settings);

// Adds the records of a package-manager listing: per line of tab-separated values, the name
// (leading single quotes removed), version and publisher; the line and each value are trimmed of
// white space, empty values dropped, and lines with fewer than three values skipped. A later line
// replaces an earlier one of the same name.
void addPackageListing(std::string_view listing, SoftwareSnapShot::Builder& into);

// The records of the listing stream gives (see addPackageListing); nothing when it cannot be
// read to its end.
std::optional<SoftwareSnapShot> readPackageListing(std::shared_ptr<common::env::ReadCloser> stream);

}  // namespace events::software
