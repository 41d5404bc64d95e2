#include "events/service/listen_svc_events.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/clar/service_init.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "events/polling/loop.h"
#include "events/service/snapshot_file.h"

namespace events::service {
namespace {

constexpr int32_t kDefaultPollingIntervalSec = 10;
constexpr int32_t kDefaultThresholdSec = 30;
constexpr int32_t kDefaultFrequencyMultiple = 2;

int32_t orDefault(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

// The watcher's state once started, with the task's context and transaction id in force.
class serviceWatcher {
 public:
  // The dependencies are made at Start, inside the task frame, so a failure to make them is
  // reported like any other.
  serviceWatcher(std::function<WatcherDeps()> makeDeps, const common::time::TimeSource& time,
                 const common::sync::Context& ctx, const model::Event& event,
                 const model::Config& cfg, const std::string& txn)
      : makeDeps_(std::move(makeDeps)),
        time_(time),
        ctx_(ctx),
        event_(event),
        cfg_(cfg),
        txn_(txn),
        log_(common::runtime::logger::Get()) {}

  bool Start() {
    deps_ = makeDeps_();
    if (!deps_.inventory || !deps_.newServices) {
      throw std::invalid_argument("service watcher dependencies missing");
    }
    start();
    return true;
  }

  void Sample(polling::Cycle& cycle) { poll(cycle); }
  bool FreedMuch() const { return freedMuch_; }
  polling::Readable WhileAsleep() {
    return deps_.reuse ? deps_.reuse->WhileAsleep() : polling::Readable{};
  }

 private:
  void start() {
    last_ = readSnapshotFromFile(txn_, deps_.snapshotPath);
    haveBaseline_ = !last_.empty();
    if (!haveBaseline_) {
      auto [snapshot, err] = deps_.inventory->getServiceSnapshot(ctx_);
      if (!err) err = unreadable(snapshot);
      // A failed first snapshot is written as null: the next start tries again.
      if (err) {
        dumpSnapshotIntoFile(txn_, deps_.snapshotPath, std::nullopt);
        logFailedListing(err);
      } else {
        dumpSnapshotIntoFile(txn_, deps_.snapshotPath, snapshot, text_);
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
    threshold_ = orDefault(api.ThresholdServiceInSec, kDefaultThresholdSec);
    multiple_ = orDefault(api.ThresholdFreqServiceInMultiples, kDefaultFrequencyMultiple);
    discard_ = makeDiscardSet(api.DiscardServices);
  }

  // A machine whose service manager answers has services (systemd's own journal, upstart's boot
  // jobs), and does not lose them all at once: a listing none of whose rows could be read (a
  // format or colouring the parser does not know) says nothing of the services, also when it is
  // the first one.
  common::errors::Error unreadable(const ServiceSnapshot& listed) const {
    if (!listed.empty()) return nullptr;
    std::string text = "no service could be read from the listing";
    if (!last_.empty()) text += "; the last one held " + std::to_string(last_.size());
    return common::errors::New(text);
  }

  void logFailedListing(const common::errors::Error& err) {
    log_.Error(txn_, "Unable to fetch Data", "Unable to take current linux service snapshot %v",
               err);
  }

  void poll(polling::Cycle& cycle) {
    // Asked at every poll, so that notifications are read while listings fail too. A listing that
    // stands changes nothing: the snapshot is the last listing's already, and so is its file
    // unless someone removed or replaced it since.
    const bool reuse = deps_.reuse && deps_.reuse->Unchanged() && haveBaseline_;
    freedMuch_ = !reuse || (deps_.reuse && deps_.reuse->FreedMuch());
    NewServiceSet& newServices = *deps_.newServices;
    // The file is written once per poll, after the reports: what a poll changed and what settled.
    bool write = false;
    std::optional<ServiceSnapshot> listed;
    if (!reuse) {
      auto [current, err] = deps_.inventory->getServiceSnapshot(ctx_);
      if (!err) err = unreadable(current);
      if (err) {
        logFailedListing(err);
        return;
      }
      // Without a first snapshot, the first listing that succeeds is the state found at start.
      if (!haveBaseline_) {
        const bool stored = store(current);
        if (deps_.reuse && stored) deps_.reuse->Listed(current);
        last_ = std::move(current);
        haveBaseline_ = true;
        return;
      }
      KnownStates before;
      auto changed = diffServiceSnapShot(txn_, last_, current, newServices, &before);
      if (!changed.empty()) {
        log_.Info(txn_, "Asset service changed data for%+v", changed);
        pending_.Seen(before);
        updateServiceAssetData(tracking_, changed, time_.MonotonicTime());
      }
      // A snapshot file not written is written again at the next poll, as without reuse.
      write = true;
      if (deps_.reuse) listed = std::move(current);
    } else if (!SnapshotFileIsAsWritten(deps_.snapshotPath)) {
      write = true;
    }
    removeDiscardServicesFromNewServiceMap(discard_, txn_, newServices);
    AssetCollection collection =
        createServiceAssetData(tracking_, threshold_, multiple_, discard_, txn_, cfg_.ServiceLimit,
                               newServices, time_.MonotonicTime());
    if (!collection.Services.empty()) send(collection, newServices, cycle);
    // Once reported (or settled without a report), the file holds the new state.
    if (pending_.Settled(tracking_)) write = true;
    if (write && store(last_) && listed) deps_.reuse->Listed(*listed);
    freedMuch_ = freedMuch_ || write;
  }

  // Writes the snapshot file: the services as listed, those with a pending change as the agent
  // last knew them.
  bool store(const ServiceSnapshot& listed) {
    if (pending_.Empty()) return dumpSnapshotIntoFile(txn_, deps_.snapshotPath, listed, text_);
    return dumpSnapshotIntoFile(txn_, deps_.snapshotPath, pending_.ForFile(listed), text_);
  }

  void send(AssetCollection& collection, NewServiceSet& newServices, polling::Cycle& cycle) {
    collection.CreateTimeUTC = time_.Now();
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
    cycle.Send(std::move(record));
  }

  std::function<WatcherDeps()> makeDeps_;
  WatcherDeps deps_;
  const common::time::TimeSource& time_;
  const common::sync::Context& ctx_;
  const model::Event& event_;
  const model::Config& cfg_;
  const std::string& txn_;
  common::runtime::logger::Log& log_;

  ServiceSnapshot last_;
  SnapshotText text_;  // of the snapshot file, kept from one write to the next
  bool haveBaseline_ = false;
  bool freedMuch_ = true;  // the last poll listed, or let go of a big answer
  TrackingMap tracking_;
  PendingChanges pending_;
  DiscardSet discard_;
  int64_t threshold_ = kDefaultThresholdSec;
  int64_t multiple_ = kDefaultFrequencyMultiple;
};

// Polls every pollingIntervalInSec seconds (10 for 0 or less).
class watcher final : public polling::Watcher {
 public:
  watcher(std::function<WatcherDeps()> makeDeps, const polling::Setup& setup)
      : makeDeps_(std::move(makeDeps)),
        time_(setup.deps.time),
        event_(setup.event),
        cfg_(setup.cfg) {}

  polling::SleepSchedule Schedule() const override {
    return polling::SleepSchedule::Fixed(
        orDefault(event_.API.PollingIntervalInSec, kDefaultPollingIntervalSec));
  }

  polling::FrameLines Lines() const noexcept override {
    return {.failureTitle = "Unable to fetch Data",
            .failure = "Exception Service: %v StackTrace : %s\n",
            .closing = "Closing listener for service Listener : %v"};
  }

  bool Start(polling::Cycle& cycle) override {
    static const model::Config noConfig;
    running_.emplace(makeDeps_, *time_, cycle.Ctx(), event_, cfg_ ? *cfg_ : noConfig, cycle.Txn());
    return running_->Start();
  }

  void Sample(polling::Cycle& cycle) override { running_->Sample(cycle); }
  polling::Readable WhileAsleep() override { return running_->WhileAsleep(); }
  bool FreedMemory() const override { return running_->FreedMuch(); }

 private:
  const std::function<WatcherDeps()> makeDeps_;
  const std::shared_ptr<const common::time::TimeSource> time_;
  const model::Event event_;
  const std::shared_ptr<const model::Config> cfg_;
  std::optional<serviceWatcher> running_;
};

}  // namespace

WatcherDeps ProductionDeps(const polling::Deps& from) {
  WatcherDeps deps;
  deps.inventory = std::make_shared<const Inventory>(
      InventoryPaths{}, std::make_shared<common::env::EnvImpl>(from.runner),
      from.limits.ServiceListing);
  deps.snapshotPath =
      getFilePath(common::clar::ServiceInitFactoryImpl().GetServiceInit().GetConfigPath());
  deps.newServices = &newServiceMap();
  const char* reuse = std::getenv(kListingReuseVariable);
  if (reuse == nullptr || std::string_view(reuse) != "off") {
    deps.reuse = std::make_shared<ChangeMonitor>(
        from.time, InventoryPaths{}, ChangeMonitorOptions{.refresh = from.limits.ServiceRefresh});
  }
  return deps;
}

std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup) {
  return MakeWith([deps = setup.deps] { return ProductionDeps(deps); }, setup);
}

std::unique_ptr<polling::Watcher> MakeWith(std::function<WatcherDeps()> own,
                                           const polling::Setup& setup) {
  return std::make_unique<watcher>(std::move(own), setup);
}

}  // namespace events::service
