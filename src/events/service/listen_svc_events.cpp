#include "events/service/listen_svc_events.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clar/service_init.h"
#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "events/polling/loop.h"
#include "events/service/change_monitor.h"
#include "events/service/snapshot_file.h"

namespace events::service {
namespace {

constexpr int32_t kDefaultPollingIntervalSec = 10;
constexpr int32_t kDefaultThresholdSec = 30;
constexpr int32_t kDefaultFrequencyMultiple = 2;

// Zero and negative settings count as not given: a threshold of 0 becomes 30, one of 5 stays 5.
int32_t orDefault(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

}  // namespace

// The watcher's state once started, with the task's context and transaction id in force.
class ServiceWatcher::Running {
 public:
  Running(const ServiceWatcher& own, const common::sync::Context& ctx, const model::Config& cfg,
          const std::string& txn)
      : inventory_(*own.inventory_),
        snapshotPath_(own.snapshotPath_),
        newServices_(*own.newServices_),
        reuse_(own.reuse_.get()),
        time_(*own.time_),
        ctx_(ctx),
        event_(own.event_),
        cfg_(cfg),
        txn_(txn),
        log_(common::runtime::logger::Get()) {}

  void Sample(polling::Cycle& cycle) { poll(cycle); }
  bool FreedMuch() const { return freedMuch_; }
  polling::Readable WhileAsleep() { return reuse_ ? reuse_->WhileAsleep() : polling::Readable{}; }

  // The last services from the snapshot file, or a first listing; the opening lines.
  void Start() {
    last_ = readSnapshotFromFile(txn_, snapshotPath_);
    haveBaseline_ = !last_.empty();
    if (!haveBaseline_) {
      auto [snapshot, err] = inventory_.getServiceSnapshot(ctx_);
      if (!err) err = unreadable(snapshot);
      // A failed first snapshot is written as null: the next start tries again.
      if (err) {
        dumpSnapshotIntoFile(txn_, snapshotPath_, std::nullopt);
        logFailedListing(err);
      } else {
        dumpSnapshotIntoFile(txn_, snapshotPath_, snapshot, text_);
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

 private:
  void logFailedListing(const common::errors::Error& err) {
    log_.Error(txn_, "Unable to fetch Data", "Unable to take current linux service snapshot %v",
               err);
  }

  void poll(polling::Cycle& cycle) {
    // Asked at every poll, so that notifications are read while listings fail too. A listing that
    // stands changes nothing: the snapshot is the last listing's already, and so is its file
    // unless someone removed or replaced it since.
    const bool reuse = reuse_ && reuse_->Unchanged() && haveBaseline_;
    freedMuch_ = !reuse || (reuse_ && reuse_->FreedMuch());
    NewServiceSet& newServices = newServices_;
    // The file is written once per poll, after the reports: what a poll changed and what settled.
    bool write = false;
    std::optional<ServiceSnapshot> listed;
    if (!reuse) {
      auto [current, err] = inventory_.getServiceSnapshot(ctx_);
      if (!err) err = unreadable(current);
      if (err) {
        logFailedListing(err);
        return;
      }
      // Without a first snapshot, the first listing that succeeds is the state found at start.
      if (!haveBaseline_) {
        const bool stored = store(current);
        if (reuse_ && stored) reuse_->Listed(current);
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
      if (reuse_) listed = std::move(current);
    } else if (!SnapshotFileIsAsWritten(snapshotPath_)) {
      write = true;
    }
    removeDiscardServicesFromNewServiceMap(discard_, txn_, newServices);
    AssetCollection collection =
        createServiceAssetData(tracking_, threshold_, multiple_, discard_, txn_, cfg_.ServiceLimit,
                               newServices, time_.MonotonicTime());
    if (!collection.Services.empty()) send(collection, newServices, cycle);
    // Once reported (or settled without a report), the file holds the new state.
    if (pending_.Settled(tracking_)) write = true;
    if (write && store(last_) && listed) reuse_->Listed(*listed);
    freedMuch_ = freedMuch_ || write;
  }

  // Writes the snapshot file: the services as listed, those with a pending change as the agent
  // last knew them.
  bool store(const ServiceSnapshot& listed) {
    if (pending_.Empty()) return dumpSnapshotIntoFile(txn_, snapshotPath_, listed, text_);
    return dumpSnapshotIntoFile(txn_, snapshotPath_, pending_.ForFile(listed), text_);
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

  const Inventory& inventory_;
  const std::string& snapshotPath_;
  NewServiceSet& newServices_;
  ListingReuse* const reuse_;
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

namespace {

std::shared_ptr<ListingReuse> productionReuse(const polling::Deps& deps) {
  const char* reuse = std::getenv(kListingReuseVariable);
  if (reuse != nullptr && std::string_view(reuse) == "off") return nullptr;
  return std::make_shared<ChangeMonitor>(
      deps.time, deps.serviceRoots,
      ChangeMonitorOptions{.busSocket = deps.serviceRoots.BusSocket,
                           .refresh = deps.limits.ServiceRefresh});
}

std::shared_ptr<NewServiceSet> newServicesOf(const polling::Deps& deps) {
  if (deps.newServices) return deps.newServices;
  // The process's own set is never destroyed.
  return std::shared_ptr<NewServiceSet>(&newServiceMap(), [](NewServiceSet*) {});
}

}  // namespace

ServiceWatcher::ServiceWatcher(const polling::Setup& setup, std::shared_ptr<ListingReuse> reuse)
    : time_(setup.deps.time),
      event_(setup.event),
      cfg_(setup.cfg),
      inventory_(std::make_shared<const Inventory>(
          setup.deps.serviceRoots, std::make_shared<common::env::EnvImpl>(setup.deps.runner),
          setup.deps.limits.ServiceListing)),
      snapshotPath_(getFilePath(setup.deps.configPath)),
      newServices_(newServicesOf(setup.deps)),
      reuse_(std::move(reuse)) {}

ServiceWatcher::~ServiceWatcher() = default;

// Polls every pollingIntervalInSec seconds (10 for 0 or less).
polling::SleepSchedule ServiceWatcher::Schedule() const {
  return polling::SleepSchedule::Fixed(
      orDefault(event_.API.PollingIntervalInSec, kDefaultPollingIntervalSec));
}

polling::FrameLines ServiceWatcher::Lines() const noexcept {
  return {.failureTitle = "Unable to fetch Data",
          .failure = "Exception Service: %v StackTrace : %s\n",
          .closing = "Closing listener for service Listener : %v"};
}

bool ServiceWatcher::Start(polling::Cycle& cycle) {
  static const model::Config noConfig;
  running_ = std::make_unique<Running>(*this, cycle.Ctx(), cfg_ ? *cfg_ : noConfig, cycle.Txn());
  running_->Start();
  return true;
}

void ServiceWatcher::Sample(polling::Cycle& cycle) { running_->Sample(cycle); }

polling::Readable ServiceWatcher::WhileAsleep() { return running_->WhileAsleep(); }

bool ServiceWatcher::FreedMemory() const { return running_->FreedMuch(); }

std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup) {
  return std::make_unique<ServiceWatcher>(setup, productionReuse(setup.deps));
}

}  // namespace events::service
