// The service change watcher: polls the service inventory, follows every changed service until
// its change has settled and reports the settled changes as one "assetService" message.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "events/polling/loop.h"
#include "events/service/change_monitor.h"
#include "events/service/inventory.h"
#include "events/service/tracking.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::service {

inline constexpr char kServiceEventType[] = "assetService";
inline constexpr char kListingReuseVariable[] = "VIDUVUDA_RAVADI_SERVICE_REUSE";

// The watcher of a "service" event, built from setup's Deps and configuration: the machine's
// service managers found under deps' service roots (listed through its runner within its listing
// limit), the snapshot file beside its configuration file, its new-service set, and the reuse of
// the listing while the service manager reports no change, on its time source and refresh limit
// (off when the environment variable kListingReuseVariable is "off", for tests that compare). A
// listing command in progress ends at once when the task's context is cancelled.
std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup);

// The same with reuse deciding whether a poll may take the last listing again (none: every poll
// lists), for a test that scripts the decision.
class ServiceWatcher final : public polling::Watcher {
 public:
  ServiceWatcher(const polling::Setup& setup, std::shared_ptr<ListingReuse> reuse);
  ~ServiceWatcher() override;

  polling::SleepSchedule Schedule() const override;
  polling::FrameLines Lines() const noexcept override;
  bool Start(polling::Cycle& cycle) override;
  void Sample(polling::Cycle& cycle) override;
  polling::Readable WhileAsleep() override;
  bool FreedMemory() const override;

 private:
  class Running;

  const std::shared_ptr<const common::time::TimeSource> time_;
  const model::Event event_;
  const std::shared_ptr<const model::Config> cfg_;
  const std::shared_ptr<const Inventory> inventory_;
  const std::string snapshotPath_;
  const std::shared_ptr<NewServiceSet> newServices_;
  const std::shared_ptr<ListingReuse> reuse_;
  std::unique_ptr<Running> running_;
};

}  // namespace events::service
