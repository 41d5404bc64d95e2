#include "events/service/change_monitor.h"

#include "events/service/digest.h"

namespace events::service {

ChangeMonitor::ChangeMonitor(std::shared_ptr<const Clock> clock, const InventoryPaths& paths,
                             ChangeMonitorOptions options)
    : clock_(std::move(clock)),
      options_(std::move(options)),
      unitRoots_(paths.UnitRoots),
      files_(paths.UnitRoots) {}

bool ChangeMonitor::Unchanged(const common::sync::Context& ctx) {
  askedAt_ = clock_->Now();
  // What came since the sleep's last read decides too.
  drainBus();
  // Whatever happened while not connected is unknown: a new connection (the manager restarted,
  // or none could be made before) is followed by a fresh listing. One that cannot be made now
  // (no systemd, not root, refused) is tried again at the next poll.
  if (!bus_.Connected()) {
    dirty_ = true;
    bus_.Connect(options_.busSocket, options_.answerLimit);
  }
  // Until the manager has confirmed the subscription, a missing signal proves nothing; a change
  // made before it took effect may have gone unsignalled after the listing that followed the
  // connection, so the poll that finds it confirmed lists once more.
  const bool subscribed = bus_.Subscribed();
  if (!subscribed || !wasSubscribed_) dirty_ = true;
  wasSubscribed_ = subscribed;
  if (files_.Changed()) dirty_ = true;
  if (!listedAt_) dirty_ = true;
  if (!dirty_ && askedAt_ - *listedAt_ >= options_.refresh) {
    if (stillAsListed(ctx)) {
      listedAt_ = askedAt_;
    } else {
      dirty_ = true;
    }
  }
  // Taken before the listing reads the files: a change while it runs shows at the next check.
  // Without a subscription there is no check to use it (and a new one lists again anyway).
  if (dirty_) {
    filesBeforeListing_ =
        subscribed ? StampUnitFiles(unitRoots_, options_.stampSettle) : UnitFileStamp();
  }
  return !dirty_;
}

bool ChangeMonitor::stillAsListed(const common::sync::Context& ctx) {
  if (!listedFiles_.settled) return false;
  auto [units, err] = bus_.ListServiceUnits(ctx, options_.answerLimit);
  if (err) return false;
  // A signal that came while the list was asked for may or may not be in it.
  const auto drained = bus_.Drain();
  if (drained.changed || drained.lost) return false;
  // The same digest as Listed() makes of the snapshot: each service's name and status, in name
  // order.
  Digest states;
  for (const auto& [name, active] : units) {
    if (!IsServiceUnit(name)) continue;
    states.Text(name);
    states.Text(SystemdServiceStatus(active));
  }
  if (states.Value() != listedServices_) return false;
  return StampUnitFiles(unitRoots_, options_.stampSettle) == listedFiles_;
}

void ChangeMonitor::drainBus() {
  if (!bus_.Connected()) return;
  const auto drained = bus_.Drain();
  if (drained.changed || drained.lost) dirty_ = true;
}

polling::Readable ChangeMonitor::WhileAsleep() {
  return {bus_.Fd(), [this] {
            drainBus();
            return bus_.Fd();
          }};
}

void ChangeMonitor::Listed(const ServiceSnapshot& snapshot) {
  dirty_ = false;
  listedAt_ = askedAt_;
  listedFiles_ = filesBeforeListing_;
  Digest states;
  for (const auto& [name, service] : snapshot) {
    states.Text(name);
    states.Text(service.ServiceStatus);
  }
  listedServices_ = states.Value();
}

}  // namespace events::service
