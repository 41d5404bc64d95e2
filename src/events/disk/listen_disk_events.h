// The disk watcher: counts disks and partitions at a slowly varying interval and reports every
// change of the count as a bare "assetDisk" record.
#pragma once

#include <memory>

#include "events/polling/loop.h"

namespace events::disk {

// The watcher of a "disk" event: the disks are counted under deps.sysRoot, and the schedule's
// seconds last the disk second of the time limits.
std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup);

}  // namespace events::disk
