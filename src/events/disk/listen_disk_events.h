// The disk watcher: counts disks and partitions at a slowly varying interval and reports every
// change of the count as a bare "assetDisk" record.
#pragma once

#include <memory>
#include <string>

#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::disk {

// The watcher's task body, started by the dispatcher with wg already counted. Returns when ctx is
// cancelled (a sleep in progress ends at once and no further count is taken) or when a failure
// is caught; wg is released on every way out. The disks are counted under deps.sysRoot, and the
// schedule's seconds last the disk second of the time limits. cfg is not used.
void ListenDiskEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                      common::sync::WaitGroup& wg, model::Event event,
                      std::shared_ptr<const model::Config> cfg, const polling::Deps& deps,
                      std::string txn);

}  // namespace events::disk
