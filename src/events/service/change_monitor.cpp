#include "events/service/change_monitor.h"

namespace events::service {

ChangeMonitor::ChangeMonitor(std::shared_ptr<const Clock> clock, const InventoryPaths& paths,
                             ChangeMonitorOptions options)
    : clock_(std::move(clock)), options_(std::move(options)), files_(paths.UnitRoots) {}

bool ChangeMonitor::Unchanged(const common::sync::Context& ctx) {
  askedAt_ = clock_->Now();
  // Read at every poll, listing or not, so that the manager never finds the socket full.
  if (bus_.Connected()) {
    const auto drained = bus_.Drain();
    if (drained.changed || drained.lost) dirty_ = true;
  }
  // Whatever happened while not connected is unknown: a new connection (the manager restarted,
  // or none could be made before) is followed by a fresh listing. One that cannot be made now
  // (no systemd, not root, refused) is tried again at the next poll.
  if (!bus_.Connected()) {
    dirty_ = true;
    bus_.Connect(ctx, options_.busSocket, options_.connectLimit);
  }
  // Until the manager has confirmed the subscription, a missing signal proves nothing; a change
  // made before it took effect may have gone unsignalled after the listing that followed the
  // connection, so the poll that finds it confirmed lists once more.
  const bool subscribed = bus_.Subscribed();
  if (!subscribed || !wasSubscribed_) dirty_ = true;
  wasSubscribed_ = subscribed;
  if (files_.Changed()) dirty_ = true;
  if (!listedAt_ || askedAt_ - *listedAt_ >= options_.refresh) dirty_ = true;
  return !dirty_;
}

void ChangeMonitor::Listed() {
  dirty_ = false;
  listedAt_ = askedAt_;
}

}  // namespace events::service
