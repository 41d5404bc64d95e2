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

// What the watcher works with; tests replace any of it.
struct WatcherDeps {
  std::shared_ptr<const Inventory> inventory;
  std::shared_ptr<const Clock> clock;
  std::string snapshotPath;
  NewServiceSet* newServices;
  // Whether a poll may take the last listing again; none lists at every poll.
  std::shared_ptr<ListingReuse> reuse;
  // The wait before each poll; false when ctx ended it.
  polling::Sleeper sleep;
};

// The production ones: the machine's service managers, the monotonic clock, the snapshot file
// beside the configuration file named on the command line, the process-wide new-service set, the
// reuse of the listing while the service manager reports no change (off when the environment
// variable kListingReuseVariable is "off", for tests that compare) and a sleep that cancellation
// cuts short.
WatcherDeps ProductionDeps();

// The watcher's task body, started by the dispatcher with wg already counted. Runs until ctx is
// cancelled (a sleep or a listing command in progress ends at once) or a failure is caught; wg is
// released on every way out.
void ListenSVCEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                     common::sync::WaitGroup& wg, model::Event event,
                     std::shared_ptr<const model::Config> cfg, std::string txn);

void ListenSVCEventsWith(const WatcherDeps& deps, common::sync::Context ctx,
                         model::EventMetadataChan& out, common::sync::WaitGroup& wg,
                         model::Event event, std::shared_ptr<const model::Config> cfg,
                         std::string txn);

}  // namespace events::service
