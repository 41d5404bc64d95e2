// The service change watcher: polls the service inventory, follows every changed service until
// its change has settled and reports the settled changes as one "assetService" message.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/service/change_monitor.h"
#include "events/service/inventory.h"
#include "events/service/tracking.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::service {

inline constexpr char kServiceEventType[] = "assetService";
inline constexpr char kListingReuseVariable[] = "VIDUVUDA_RAVADI_SERVICE_REUSE";

// What the service watcher alone works with, beside what every watcher takes (polling::Deps:
// the sleep between polls); tests replace any of it.
struct WatcherDeps {
  std::shared_ptr<const Inventory> inventory;
  // Monotonic: how long a change has waited to settle.
  std::shared_ptr<const Clock> clock;
  std::string snapshotPath;
  NewServiceSet* newServices;
  // Whether a poll may take the last listing again; none lists at every poll.
  std::shared_ptr<ListingReuse> reuse;
};

// The production ones: the machine's service managers, the monotonic clock, the snapshot file
// beside the configuration file named on the command line, the process-wide new-service set and
// the reuse of the listing while the service manager reports no change (off when the environment
// variable kListingReuseVariable is "off", for tests that compare).
WatcherDeps ProductionDeps();

// The watcher's task body, started by the dispatcher with wg already counted. Sleeps through
// deps.sleep. Runs until ctx is cancelled (a sleep or a listing command in progress ends at once)
// or a failure is caught; wg is released on every way out.
void ListenSVCEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                     common::sync::WaitGroup& wg, model::Event event,
                     std::shared_ptr<const model::Config> cfg, const polling::Deps& deps,
                     std::string txn);

// The same with the watcher's own dependencies given.
void ListenSVCEventsWith(const WatcherDeps& own, const polling::Deps& deps,
                         common::sync::Context ctx, model::EventMetadataChan& out,
                         common::sync::WaitGroup& wg, model::Event event,
                         std::shared_ptr<const model::Config> cfg, std::string txn);

}  // namespace events::service
