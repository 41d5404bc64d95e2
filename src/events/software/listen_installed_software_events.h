// The installed-software watcher: lists the installed packages at a slowly varying interval and
// reports every installation, removal or change as a bare "assetLinuxInstalledSoftware" record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/software/installed_software.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::software {

// What the watcher does between its own steps. The defaults are production's; tests replace
// them to run the loop without real sleeps or package managers.
struct WatcherSeams {
  // Sleeps for d; false as soon as ctx is cancelled.
  std::function<bool(const common::sync::Context& ctx, std::chrono::seconds d)> sleep;
  std::function<std::pair<SoftwareSnapShot, common::errors::Error>(const common::sync::Context& ctx,
                                                                   const std::string& txn)>
      snapshot;

  static WatcherSeams Production();
};

// The watcher's task body with its seams, wg already counted by the caller. Returns when ctx is
// cancelled (a sleep or collection in progress ends at once), when the first snapshot fails or
// when a failure is caught; wg is released on every way out.
void listenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event, std::string txn,
                                   const WatcherSeams& seams);

// The task body the dispatcher starts, with production seams. cfg is not used.
void ListenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event,
                                   std::shared_ptr<const model::Config> cfg, std::string txn);

}  // namespace events::software
