#include "events/service/listen_svc_events.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "common/clar/service_init.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/memory.h"
#include "common/uuid/uuid.h"
#include "events/event_watcher_task.h"
#include "events/service/snapshot_file.h"
#include "model/durations.h"

namespace events::service {
namespace {

constexpr int32_t kDefaultPollingIntervalSec = 10;
constexpr int32_t kDefaultThresholdSec = 30;
constexpr int32_t kDefaultFrequencyMultiple = 2;

int32_t orDefault(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

class serviceWatcher {
 public:
  serviceWatcher(const WatcherDeps& deps, const common::sync::Context& ctx,
                 model::EventMetadataChan& out, const model::Event& event,
                 const model::Config& cfg, std::string& txn)
      : deps_(deps), ctx_(ctx), out_(out), event_(event), cfg_(cfg), txn_(txn),
        log_(common::runtime::logger::Get()) {}

  void Run() {
    start();
    while (true) {
      if (!deps_.sleep(ctx_, model::Seconds(interval_))) break;
      poll();
      common::runtime::util::ReturnFreedMemory();
      if (ctx_.Cancelled()) break;
      log_.Debug(txn_, "Received event in default %v", event_);
    }
    log_.Debug(txn_, "Main context closed. Evnt %v", event_);
  }

 private:
  void start() {
    last_ = readSnapshotFromFile(txn_, deps_.snapshotPath);
    haveBaseline_ = !last_.empty();
    if (!haveBaseline_) {
      auto [snapshot, err] = deps_.inventory->getServiceSnapshot(ctx_);
      // A failed first snapshot is written as null: the next start tries again.
      dumpSnapshotIntoFile(txn_, deps_.snapshotPath,
                           err ? std::nullopt : std::optional<ServiceSnapshot>(snapshot));
      if (err) {
        logFailedListing(err);
      } else {
        last_ = std::move(snapshot);
        haveBaseline_ = true;
      }
    }
    const model::API& api = event_.API;
    log_.Debug(txn_, "ListenSVCEvents called for  %v", event_);
    log_.Debug(txn_,
               "Configurable Service Values are PollingIntervalInSec: %d, ThresholdServiceInSec: "
               "%d, ThresholdFreqServiceInMultiples: %d",
               api.PollingIntervalInSec, api.ThresholdServiceInSec,
               api.ThresholdFreqServiceInMultiples);
    interval_ = orDefault(api.PollingIntervalInSec, kDefaultPollingIntervalSec);
    threshold_ = orDefault(api.ThresholdServiceInSec, kDefaultThresholdSec);
    multiple_ = orDefault(api.ThresholdFreqServiceInMultiples, kDefaultFrequencyMultiple);
    discard_ = makeDiscardSet(api.DiscardServices);
  }

  void logFailedListing(const common::errors::Error& err) {
    log_.Error(txn_, "Unable to fetch Data", "Unable to take current linux service snapshot %v",
               err);
  }

  void poll() {
    // Asked at every poll, so that notifications are read while listings fail too. A listing that
    // stands changes nothing: the snapshot and its file are the last listing's already.
    const bool reuse = deps_.reuse && deps_.reuse->Unchanged(ctx_) && haveBaseline_;
    NewServiceSet& newServices = *deps_.newServices;
    if (!reuse) {
      auto [current, err] = deps_.inventory->getServiceSnapshot(ctx_);
      if (err) {
        logFailedListing(err);
        return;
      }
      const bool stored = dumpSnapshotIntoFile(txn_, deps_.snapshotPath, current);
      // A snapshot file not written is written again at the next poll, as without reuse.
      if (deps_.reuse && stored) deps_.reuse->Listed();
      // Without a first snapshot, the first listing that succeeds is the state found at start.
      if (!haveBaseline_) {
        last_ = std::move(current);
        haveBaseline_ = true;
        return;
      }
      auto changed = diffServiceSnapShot(txn_, last_, current, newServices);
      if (!changed.empty()) {
        log_.Info(txn_, "Asset service changed data for%+v", changed);
        updateServiceAssetData(tracking_, changed, deps_.clock->Now());
      }
    }
    removeDiscardServicesFromNewServiceMap(discard_, txn_, newServices);
    AssetCollection collection =
        createServiceAssetData(tracking_, threshold_, multiple_, discard_, txn_,
                               cfg_.ServiceLimit, newServices, deps_.clock->Now());
    if (!collection.Services.empty()) send(collection, newServices);
  }

  void send(AssetCollection& collection, NewServiceSet& newServices) {
    collection.CreateTimeUTC = common::time::Time::Now();
    collection.CreatedBy = kCreatedBy;
    for (auto& svc : collection.Services) {
      if (!newServices.Contains(svc.Name)) continue;
      if (svc.ServiceStatus != "DELETE") {
        svc.IsNewService = true;
        log_.Debug(txn_, "New Service - Sending asset service data %+v", svc);
      }
      newServices.Remove(svc.Name);
    }
    log_.Info(txn_, "Sending asset service data %+v", collection);
    auto [payload, err] = common::json::TryMarshal(collection);
    if (err) {
      log_.Error(txn_, "Unable to fetch Data", "Marshaling to Json failed with %v", err);
    }
    auto record = std::make_shared<model::EventMetadata>();
    record->EventType = kServiceEventType;
    record->EventDataBytes = std::move(payload);
    record->TxnID = txn_;
    // A send cut short by cancellation drops the record; the context check after the poll then
    // ends the watcher.
    out_.Send(ctx_, std::move(record));
    txn_ = common::uuid::NewV4();
  }

  const WatcherDeps& deps_;
  const common::sync::Context& ctx_;
  model::EventMetadataChan& out_;
  const model::Event& event_;
  const model::Config& cfg_;
  std::string& txn_;
  common::runtime::logger::Log& log_;

  ServiceSnapshot last_;
  bool haveBaseline_ = false;
  TrackingMap tracking_;
  DiscardSet discard_;
  int32_t interval_ = kDefaultPollingIntervalSec;
  int64_t threshold_ = kDefaultThresholdSec;
  int64_t multiple_ = kDefaultFrequencyMultiple;
};

// Runs the watcher in the task frame; the dependencies are made inside it, so a failure to make
// them is reported like any other.
void runTask(const std::function<WatcherDeps()>& makeDeps, const common::sync::Context& ctx,
             model::EventMetadataChan& out, common::sync::WaitGroup& wg, const model::Event& event,
             const std::shared_ptr<const model::Config>& cfg, std::string& txn) {
  auto& log = common::runtime::logger::Get();
  RunWatcherTask(
      wg,
      [&] {
        const WatcherDeps deps = makeDeps();
        if (!deps.inventory || !deps.clock || !deps.newServices || !deps.sleep) {
          throw std::invalid_argument("service watcher dependencies missing");
        }
        static const model::Config noConfig;
        serviceWatcher(deps, ctx, out, event, cfg ? *cfg : noConfig, txn).Run();
      },
      [&](const std::string& what, const std::string& stack) {
        log.Error(txn, "Unable to fetch Data", "Exception Service: %v StackTrace : %s\n", what,
                  stack);
      },
      [&] { log.Info(txn, "Closing listener for service Listener : %v", event); });
}

}  // namespace

WatcherDeps ProductionDeps() {
  WatcherDeps deps;
  deps.inventory = std::make_shared<const Inventory>();
  deps.clock = SteadyClock();
  deps.snapshotPath = getFilePath(
      common::clar::ServiceInitFactoryImpl().GetServiceInit().GetConfigPath());
  deps.newServices = &newServiceMap();
  const char* reuse = std::getenv(kListingReuseVariable);
  if (reuse == nullptr || std::string_view(reuse) != "off") {
    deps.reuse = std::make_shared<ChangeMonitor>(deps.clock, InventoryPaths{});
  }
  deps.sleep = [](const common::sync::Context& ctx, std::chrono::seconds interval) {
    return ctx.WaitFor(interval);
  };
  return deps;
}

void ListenSVCEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                     common::sync::WaitGroup& wg, model::Event event,
                     std::shared_ptr<const model::Config> cfg, std::string txn) {
  runTask(&ProductionDeps, ctx, out, wg, event, cfg, txn);
}

void ListenSVCEventsWith(const WatcherDeps& deps, common::sync::Context ctx,
                         model::EventMetadataChan& out, common::sync::WaitGroup& wg,
                         model::Event event, std::shared_ptr<const model::Config> cfg,
                         std::string txn) {
  runTask([&] { return deps; }, ctx, out, wg, event, cfg, txn);
}

}  // namespace events::service
