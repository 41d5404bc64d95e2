// The installed-software watcher: lists the installed packages at a slowly varying interval and
// reports every installation, removal or change as a bare "assetLinuxInstalledSoftware" record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/software/installed_software.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::software {

// Where the watcher's listings come from. The default is production's; tests replace it to run
// the watcher without package managers.
struct WatcherSeams {
  std::function<std::pair<SoftwareSnapShot, common::errors::Error>(const common::sync::Context& ctx,
                                                                   const std::string& txn)>
      snapshot;

  static WatcherSeams Production();
};

// The watcher's task body with its seams, wg already counted by the caller. Sleeps through
// deps.sleep. Returns when ctx is cancelled (a sleep or collection in progress ends at once), when
// the first snapshot fails or when a failure is caught; wg is released on every way out.
void listenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event, std::string txn,
                                   const polling::Deps& deps, const WatcherSeams& seams);

// The task body the dispatcher starts, with production seams. cfg is not used.
void ListenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event,
                                   std::shared_ptr<const model::Config> cfg,
                                   const polling::Deps& deps, std::string txn);

}  // namespace events::software
