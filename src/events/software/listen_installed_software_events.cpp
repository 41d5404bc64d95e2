#include "events/software/listen_installed_software_events.h"

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/memory.h"
#include "common/uuid/uuid.h"
#include "events/disk/listen_disk_events.h"
#include "events/event_watcher_task.h"
#include "events/software/listing_reuse.h"
#include "events/software/snapshot.h"
#include "events/software/snapshot_diff.h"

namespace events::software {
namespace {

constexpr char kEventType[] = "assetLinuxInstalledSoftware";

// Samples until ctx ends; txn is renewed after each record, so the catch-all logs under the
// current one.
void watchSoftware(const common::sync::Context& ctx, model::EventMetadataChan& out,
                   const model::Event& event, std::string& txn, const WatcherSeams& seams,
                   common::runtime::logger::Log& log) {
  auto [last, err] = seams.snapshot(ctx, txn);
  // A listing cut short by a reload or stop is no failure worth an error line.
  if (err && ctx.Cancelled()) {
    log.Debug(txn, "Main context closed. Evnt %v", event);
    return;
  }
  if (err) {
    log.Error(txn, kFetchError, "Unable to create Installed Software SnapShot");
    return;
  }

  log.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event);
  log.Debug(txn, "Configurable Installed Software Values are PollingIntervalInSec: %d",
            event.API.PollingIntervalInSec);
  // The same growing interval as the disk watcher: P, P+1, ..., P*M, then P again.
  const auto schedule = disk::SleepSchedule::FromAPI(event.API);
  int64_t interval = schedule.base;

  while (true) {
    // Cancellation ends the sleep at once, and no further snapshot is taken.
    if (!seams.sleep(ctx, disk::sleepDuration(interval))) break;
    interval = schedule.Next(interval);

    auto [current, currentErr] = seams.snapshot(ctx, txn);
    if (currentErr && ctx.Cancelled()) {
      break;
    } else if (currentErr) {
      log.Error(txn, kFetchError, "Unable to take current InstalledSoftware snapshot %v",
                currentErr);
    } else if (auto changes = diffInstalledSoftwareSnapShot(last, std::move(current));
               !changes.empty()) {
      log.Info(txn, "Asset InstalledSoftware changed data for%+v", changes);
      auto record = std::make_shared<model::EventMetadata>();
      record->EventType = kEventType;
      record->TxnID = txn;
      // A send cut short by cancellation drops the record; the context check below then ends
      // the watcher.
      out.Send(ctx, std::move(record));
      txn = common::uuid::NewV4();
    }
    common::runtime::util::ReturnFreedMemory();
    if (ctx.Cancelled()) break;
    log.Debug(txn, "Received event in default %v", event);
  }
  log.Debug(txn, "Main context closed. Evnt %v", event);
}

}  // namespace

WatcherSeams WatcherSeams::Production() {
  WatcherSeams seams;
  seams.sleep = [](const common::sync::Context& ctx, std::chrono::seconds d) {
    return ctx.WaitFor(d);
  };
  // One watcher's collections share their reuse of unchanged answers (see ListingReuse).
  auto reuse = std::make_shared<ListingReuse>();
  CollectionSettings settings;
  settings.runner = reuse->Runner();
  seams.snapshot = [reuse, settings](const common::sync::Context& ctx, const std::string& txn) {
    reuse->Begin();
    return createInstalledSoftwareSnapShot(ctx, txn, settings);
  };
  return seams;
}

void listenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event, std::string txn,
                                   const WatcherSeams& seams) {
  auto& log = common::runtime::logger::Get();
  RunWatcherTask(
      wg,
      [&] {
        log.Debug(txn, "ListenInstalledSoftwareEvents called for  %v", event);
        watchSoftware(ctx, out, event, txn, seams, log);
      },
      [&](const std::string& what, const std::string& stack) {
        log.Error(txn, kFetchError, "Exception Installed Software: %v StackTrace : %s\n", what,
                  stack);
      },
      [&] { log.Info(txn, "Closing listener for installed software Listener : %v", event); });
}

void ListenInstalledSoftwareEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                                   common::sync::WaitGroup& wg, model::Event event,
                                   std::shared_ptr<const model::Config> /*cfg*/, std::string txn) {
  listenInstalledSoftwareEvents(std::move(ctx), out, wg, std::move(event), std::move(txn),
                                WatcherSeams::Production());
}

}  // namespace events::software
