#include "events/disk/listen_disk_events.h"

#include <algorithm>

#include "common/runtime/logger/logger.h"
#include "common/sync/time_limits.h"
#include "events/disk/disk_count.h"
#include "common/uuid/uuid.h"
#include "events/event_watcher_task.h"
#include "model/durations.h"

namespace events::disk {
namespace {

constexpr int32_t kDefaultPollingIntervalSec = 10;
constexpr int32_t kDefaultFrequencyMultiple = 2;
constexpr char kEventType[] = "assetDisk";

// Samples until ctx ends; txn is renewed after each record, so the catch-all logs under the
// current one.
void watchDisks(const common::sync::Context& ctx, model::EventMetadataChan& out,
                const model::Event& event, std::string& txn,
                common::runtime::logger::Log& log) {
  const std::string root = sysRoot();
  int last = getNumberOfDisks(root).first;

  log.Debug(txn, "ListenDiskEvents called for  %v", event);
  log.Debug(txn, "Configurable Disk Values are PollingIntervalInSec: %d",
            event.API.PollingIntervalInSec);
  const SleepSchedule schedule = SleepSchedule::FromAPI(event.API);
  int64_t interval = schedule.base;

  while (true) {
    // Cancellation ends the sleep at once, and nothing more is sampled.
    if (!ctx.WaitFor(common::sync::InUnits(sleepDuration(interval), common::sync::Limits().DiskSecond))) break;
    interval = schedule.Next(interval);

    int current = getNumberOfDisks(root).first;
    if (current != last) {
      log.Info(txn, "Asset disk changed data last %d, current %d", last, current);
      auto record = std::make_shared<model::EventMetadata>();
      record->EventType = kEventType;
      record->TxnID = txn;
      // A send cut short by cancellation drops the record; the context check below then ends
      // the watcher.
      out.Send(ctx, std::move(record));
      txn = common::uuid::NewV4();
      last = current;
    }
    if (ctx.Cancelled()) break;
    log.Debug(txn, "Received event in default %v", event);
  }
  log.Debug(txn, "Main context closed. Evnt %v", event);
}

}  // namespace

SleepSchedule SleepSchedule::FromAPI(const model::API& api) {
  int64_t base = api.PollingIntervalInSec > 0 ? api.PollingIntervalInSec : kDefaultPollingIntervalSec;
  int64_t multiple = api.ThresholdFreqServiceInMultiples > 0 ? api.ThresholdFreqServiceInMultiples
                                                             : kDefaultFrequencyMultiple;
  return SleepSchedule{base, base * multiple};
}

std::chrono::seconds sleepDuration(int64_t seconds) {
  return std::clamp(std::chrono::seconds(seconds), -model::kMaxSleepSeconds,
                    model::kMaxSleepSeconds);
}

void ListenDiskEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                      common::sync::WaitGroup& wg, model::Event event,
                      std::shared_ptr<const model::Config> /*cfg*/, std::string txn) {
  auto& log = common::runtime::logger::Get();
  RunWatcherTask(
      wg,
      [&] {
        log.Debug(txn, "ListenDiskEvents called for  %v", event);
        watchDisks(ctx, out, event, txn, log);
      },
      [&](const std::string& what, const std::string& stack) {
        log.Error(txn, "Disk Error", "Exception Disk: %v StackTrace : %s\n", what, stack);
      },
      [&] { log.Info(txn, "Closing listener for disk Listener : %v", event); });
}

}  // namespace events::disk
