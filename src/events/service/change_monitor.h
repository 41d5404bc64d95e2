// Whether the service listing has to run again: the last one stands while the service manager
// reported no change on its bus, no unit file changed and the safety-net interval has not passed.
// Notifications are only read when asked, at a poll: no thread, no wake-up of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/sync/context.h"
#include "events/service/inventory.h"
#include "events/service/manager_bus.h"
#include "events/service/tracking.h"
#include "events/service/unit_file_watch.h"

namespace events::service {

// What a poll asks; tests stand in for it.
class ListingReuse {
 public:
  virtual ~ListingReuse() = default;
  // Whether the last listing may stand for this poll. Until Listed() is called, anything that
  // made this false keeps doing so.
  virtual bool Unchanged(const common::sync::Context& ctx) = 0;
  // The listing asked for by the last Unchanged() succeeded and its snapshot was stored.
  virtual void Listed() = 0;
};

struct ChangeMonitorOptions {
  std::string busSocket = kManagerBusSocket;
  // The safety net: a fresh listing at least this often, whatever was signalled.
  std::chrono::nanoseconds refresh = std::chrono::seconds(60);
  // How long the manager may take to answer the connection's authentication.
  std::chrono::nanoseconds connectLimit = std::chrono::seconds(5);
};

class ChangeMonitor final : public ListingReuse {
 public:
  ChangeMonitor(std::shared_ptr<const Clock> clock, const InventoryPaths& paths,
                ChangeMonitorOptions options = {});

  bool Unchanged(const common::sync::Context& ctx) override;
  void Listed() override;

 private:
  std::shared_ptr<const Clock> clock_;
  ChangeMonitorOptions options_;
  std::string systemdMarker_;
  ManagerBus bus_;
  UnitFileWatch files_;
  bool wasSubscribed_ = false;
  bool dirty_ = true;                  // something may have changed since the last listing
  std::optional<TimePoint> listedAt_;  // when the last listing that stands was asked for
  TimePoint askedAt_{};
};

}  // namespace events::service
