// The installed-software watcher: lists the installed packages at a slowly varying interval and
// reports every installation, removal or change as a bare "assetLinuxInstalledSoftware" record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "events/polling/loop.h"
#include "events/software/installed_software.h"
#include "model/config.h"

namespace events::software {

// Takes a listing of the installed packages; a listing cut short by ctx fails.
using Snapshotter = std::function<std::pair<SoftwareSnapShot, common::errors::Error>(
    const common::sync::Context& ctx, const std::string& txn)>;

// The machine's package managers, one watcher's listings sharing their reuse of unchanged
// answers (see ListingReuse), run through deps' runner, file times judged by its time source.
Snapshotter ProductionSnapshotter(const polling::Deps& deps);

// Lists at P, P+1, ..., P*M seconds, then P again. The first listing failing ends the watcher;
// a later one is a failed cycle.
class InstalledSoftwareWatcher final : public polling::Watcher {
 public:
  InstalledSoftwareWatcher(model::Event event, Snapshotter snapshot);

  polling::SleepSchedule Schedule() const override;
  polling::FrameLines Lines() const noexcept override;
  bool Start(polling::Cycle& cycle) override;
  void Sample(polling::Cycle& cycle) override;

 private:
  const model::Event event_;
  const Snapshotter snapshot_;
  common::runtime::logger::Log& log_;
  SoftwareSnapShot last_;
};

// The watcher of a "linuxInstalledSoftware" event, over the machine's package managers.
std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup);

}  // namespace events::software
