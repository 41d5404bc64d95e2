// Comparing two software snapshots.
#pragma once

#include <vector>

#include "events/software/installed_software.h"

namespace events::software {

// Marks a package that was in the last snapshot and is gone from the current one.
inline constexpr char kRemovedMarker[] = "DELETE";

// The records of current that are new or differ in any field from last, then a copy of every
// record of last that current lacks, with UserName set to "DELETE", each part in name order.
// last becomes current (moved, so that the watcher holds one snapshot between cycles).
std::vector<InstalledSoftware> diffInstalledSoftwareSnapShot(SoftwareSnapShot& last,
                                                             SoftwareSnapShot current);

}  // namespace events::software
