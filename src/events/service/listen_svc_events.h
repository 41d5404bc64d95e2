// The service change watcher: polls the service inventory, follows every changed service until
// its change has settled and reports the settled changes as one "assetService" message.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "events/polling/loop.h"
#include "events/service/change_monitor.h"
#include "events/service/inventory.h"
#include "events/service/tracking.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::service {

inline constexpr char kServiceEventType[] = "assetService";
inline constexpr char kListingReuseVariable[] = "VIDUVUDA_RAVADI_SERVICE_REUSE";

// What the service watcher alone works with, beside what every watcher takes (polling::Deps:
// the sleep between polls, the time source whose monotonic clock says how long a change has
// waited to settle); tests replace any of it.
struct WatcherDeps {
  std::shared_ptr<const Inventory> inventory;
  std::string snapshotPath;
  NewServiceSet* newServices;
  // Whether a poll may take the last listing again; none lists at every poll.
  std::shared_ptr<ListingReuse> reuse;
};

// The production ones: the machine's service managers (listed through deps' runner within its
// listing limit), the snapshot file beside the configuration file named on the command line, the
// process-wide new-service set and the reuse of the listing while the service manager reports no
// change, on deps' time source and refresh limit (off when the environment variable
// kListingReuseVariable is "off", for tests that compare).
WatcherDeps ProductionDeps(const polling::Deps& deps);

// The watcher of a "service" event over the production dependencies. A listing command in
// progress ends at once when the task's context is cancelled.
std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup);

// The same with the watcher's own dependencies made by own, at Start.
std::unique_ptr<polling::Watcher> MakeWith(std::function<WatcherDeps()> own,
                                           const polling::Setup& setup);

}  // namespace events::service
