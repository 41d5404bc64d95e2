/*
 * Watches the installed packages by holding the last good listing, comparing each new one with it
 * and sending one event when they differ. RunPolling drives the watcher: Start takes the baseline
 * that Sample then compares against and replaces. Both get their listings through the snapshot
 * seam, which in production runs the package managers through a ListingReuse.
 */
#include "events/software/listen_installed_software_events.h"

#include "common/runtime/logger/logger.h"
#include "events/polling/loop.h"
#include "events/software/listing_reuse.h"
#include "events/software/snapshot.h"
#include "events/software/snapshot_diff.h"

namespace events::software {
namespace {

constexpr char kEventType[] = "assetLinuxInstalledSoftware";

// Keeps references to the event and the seams, so both must outlive the watcher.
class softwareWatcher final : public polling::Watcher {
 public:
  softwareWatcher(const model::Event& event, const WatcherSeams& seams)
      : event_(event), seams_(seams), log_(common::runtime::logger::Get()) {}

  bool Start(polling::Cycle& cycle) override {
    const std::string& txn = cycle.Txn();
    log_.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event_);
    auto [first, err] = seams_.snapshot(cycle.Ctx(), txn);
    // A listing cut short by a reload or stop is no failure worth an error line.
    if (err && cycle.Ctx().Cancelled()) {
      log_.Debug(txn, "Main context closed. Evnt %v", event_);
      return false;
    }
    if (err) {
      log_.Error(txn, kFetchError, "Unable to create Installed Software SnapShot");
      // Without a baseline, last_ would be empty and the first sample would report every package
      // as new.
      return false;
    }
    last_ = std::move(first);
    log_.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event_);
    log_.Debug(txn, "Configurable Installed Software Values are PollingIntervalInSec: %d",
               event_.API.PollingIntervalInSec);
    return true;
  }

  void Sample(polling::Cycle& cycle) override {
    const std::string& txn = cycle.Txn();
    auto [current, err] = seams_.snapshot(cycle.Ctx(), txn);
    // Cut short by a reload or stop: the loop ends at its look at the context.
    if (err && cycle.Ctx().Cancelled()) return;
    if (err) {
      log_.Error(txn, kFetchError, "Unable to take current InstalledSoftware snapshot %v", err);
      // last_ stays untouched, so the next good listing is compared with the last good one.
      // Storing the empty snapshot of a failure would report every package as removed.
      return;
    }
    // Also moves current into last_, so a change is reported in one cycle and not again in the
    // next.
    auto changes = diffInstalledSoftwareSnapShot(last_, std::move(current));
    if (changes.empty()) return;
    log_.Info(txn, "Asset InstalledSoftware changed data for%+v", changes);
    // One record goes out however many packages changed; their details appear only in the log line
    // above.
    auto record = std::make_shared<model::EventMetadata>();
    record->EventType = kEventType;
    cycle.Send(std::move(record));
  }

 private:
  const model::Event& event_;
  const WatcherSeams& seams_;
  common::runtime::logger::Log& log_;
  SoftwareSnapShot last_;
};

}  // namespace

WatcherSeams WatcherSeams::Production() {
  WatcherSeams seams;
  // One watcher's collections share their reuse of unchanged answers (see ListingReuse).
  auto reuse = std::make_shared<ListingReuse>();
  CollectionSettings settings;
  settings.runner = reuse->Runner();
  // The function shares ownership of reuse, which therefore lives as long as the seams do.
  seams.snapshot = [reuse, settings](const common::sync::Context& ctx, const std::string& txn) {
    // Has to come before the collection: it decides whether the runner may replay kept answers or
    // must run the commands again.
    reuse->Begin();
    return createInstalledSoftwareSnapShot(ctx, txn, settings);
  };
  return seams;
}

void listenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event, std::string txn,
                                   const polling::Deps& deps, const WatcherSeams& seams) {
  // The watcher refers to this function's own event, which is why event is passed on below without
  // a move.
  softwareWatcher watcher(event, seams);
  // P, P+1, ..., P*M seconds, then P again.
  polling::RunPolling(ctx, out, wg, event, txn, deps.sleep,
                      polling::SleepSchedule::FromAPI(event.API),
                      {.failureTitle = kFetchError,
                       .failure = "Exception Installed Software: %v StackTrace : %s\n",
                       .closing = "Closing listener for installed software Listener : %v"},
                      watcher);
}

void ListenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event,
                                   std::shared_ptr<const model::Config> /*cfg*/,
                                   const polling::Deps& deps, std::string txn) {
  // The temporary seams last until this call returns, which covers the whole life of the watcher
  // that refers to them.
  listenInstalledSoftwareEvents(std::move(ctx), out, wg, std::move(event), std::move(txn), deps,
                                WatcherSeams::Production());
}

}  // namespace events::software
