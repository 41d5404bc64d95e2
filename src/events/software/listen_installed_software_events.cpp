#include "events/software/listen_installed_software_events.h"

#include "common/runtime/logger/logger.h"
#include "events/polling/loop.h"
#include "events/software/listing_reuse.h"
#include "events/software/snapshot.h"
#include "events/software/snapshot_diff.h"

namespace events::software {
namespace {

constexpr char kEventType[] = "assetLinuxInstalledSoftware";

}  // namespace

InstalledSoftwareWatcher::InstalledSoftwareWatcher(model::Event event, Snapshotter snapshot)
    : event_(std::move(event)),
      snapshot_(std::move(snapshot)),
      log_(common::runtime::logger::Get()) {}

polling::SleepSchedule InstalledSoftwareWatcher::Schedule() const {
  return polling::SleepSchedule::FromAPI(event_.API);
}

polling::FrameLines InstalledSoftwareWatcher::Lines() const noexcept {
  return {.failureTitle = kFetchError,
          .failure = "Exception Installed Software: %v StackTrace : %s\n",
          .closing = "Closing listener for installed software Listener : %v"};
}

bool InstalledSoftwareWatcher::Start(polling::Cycle& cycle) {
  const std::string& txn = cycle.Txn();
  log_.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event_);
  auto [first, err] = snapshot_(cycle.Ctx(), txn);
  // A listing cut short by a reload or stop is no failure worth an error line.
  if (err && cycle.Ctx().Cancelled()) {
    log_.Debug(txn, "Main context closed. Evnt %v", event_);
    return false;
  }
  if (err) {
    log_.Error(txn, kFetchError, "Unable to create Installed Software SnapShot");
    return false;
  }
  last_ = std::move(first);
  log_.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event_);
  log_.Debug(txn, "Configurable Installed Software Values are PollingIntervalInSec: %d",
             event_.API.PollingIntervalInSec);
  return true;
}

void InstalledSoftwareWatcher::Sample(polling::Cycle& cycle) {
  const std::string& txn = cycle.Txn();
  auto [current, err] = snapshot_(cycle.Ctx(), txn);
  // Cut short by a reload or stop: the loop ends at its look at the context.
  if (err && cycle.Ctx().Cancelled()) return;
  if (err) {
    log_.Error(txn, kFetchError, "Unable to take current InstalledSoftware snapshot %v", err);
    return;
  }
  auto changes = diffInstalledSoftwareSnapShot(last_, std::move(current));
  if (changes.empty()) return;
  log_.Info(txn, "Asset InstalledSoftware changed data for%+v", changes);
  auto record = std::make_shared<model::EventMetadata>();
  record->EventType = kEventType;
  cycle.Send(std::move(record));
}

Snapshotter ProductionSnapshotter(const polling::Deps& deps) {
  // One watcher's collections share their reuse of unchanged answers (see ListingReuse).
  ReuseSources sources;
  sources.time = deps.time;
  auto reuse = std::make_shared<ListingReuse>(std::move(sources), deps.runner);
  CollectionSettings settings;
  settings.runner = reuse->Runner();
  return [reuse, settings](const common::sync::Context& ctx, const std::string& txn) {
    reuse->Begin();
    return createInstalledSoftwareSnapShot(ctx, txn, settings);
  };
}

std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup) {
  return std::make_unique<InstalledSoftwareWatcher>(setup.event, ProductionSnapshotter(setup.deps));
}

}  // namespace events::software
