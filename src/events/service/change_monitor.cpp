#include "events/service/change_monitor.h"

#include "events/service/digest.h"

namespace events::service {

ChangeMonitor::ChangeMonitor(std::shared_ptr<const common::time::TimeSource> time,
                             const InventoryPaths& paths, ChangeMonitorOptions options)
    : time_(std::move(time)),
      options_(std::move(options)),
      unitRoots_(paths.UnitRoots),
      bus_(time_),
      files_(paths.UnitRoots) {}

bool ChangeMonitor::Unchanged() {
  askedAt_ = time_->MonotonicTime();
  freedMuch_ = false;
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
  // The safety net's answer, read in the sleep, is taken at the poll after the one that asked.
  if (netAsked_) takeSafetyNetAnswer();
  if (!dirty_ && !netAsked_ && askedAt_ - *listedAt_ >= options_.refresh) askSafetyNet();
  // Taken before the listing reads the files: a change while it runs shows at the next check.
  // Without a subscription there is no check to use it (and a new one lists again anyway).
  if (dirty_) {
    filesBeforeListing_ =
        subscribed ? StampUnitFiles(unitRoots_, options_.stampSettle, options_.statsPerCheck,
                                    &listedFiles_, &files_.Clean())
                   : UnitFileStamp();
  }
  return !dirty_;
}

void ChangeMonitor::askSafetyNet() {
  // Files that changed just before the listing, or that differ now, need no question.
  if (!listedFiles_.settled || !UnitFilesAsStamped(unitRoots_, listedFiles_, netChecks_++) ||
      !bus_.AskServiceUnits(options_.answerLimit)) {
    dirty_ = true;
    // The listing this asks for must not take any file as the watch last knew it.
    files_.Doubt();
    return;
  }
  netAsked_ = true;
  netAskedAt_ = askedAt_;
}

void ChangeMonitor::takeSafetyNetAnswer() {
  // The very bytes of the last answer that agreed with the listing agree again, without being
  // decoded (about 5 MB at 20,000 services).
  const auto digest = bus_.ServiceUnitsDigest();
  if (digest && digest == agreeingAnswer_) {
    netAsked_ = false;
    freedMuch_ = true;
    bus_.ForgetServiceUnits();
    if (!dirty_) listedAt_ = netAskedAt_;
    return;
  }
  auto units = bus_.TakeServiceUnits();
  if (!units) return;
  netAsked_ = false;
  freedMuch_ = true;
  if (dirty_) return;
  if (stillAsListed(*units)) {
    listedAt_ = netAskedAt_;
    agreeingAnswer_ = digest;
  } else {
    dirty_ = true;
    files_.Doubt();
  }
}

bool ChangeMonitor::stillAsListed(
    const common::errors::Result<std::map<std::string, std::string>>& units) const {
  if (units.err) return false;
  // The same digest as Listed() makes of the snapshot: each service's name and status, in name
  // order.
  Digest states;
  for (const auto& [name, active] : units.value) {
    if (!IsServiceUnit(name)) continue;
    states.Text(name);
    states.Text(SystemdServiceStatus(active));
  }
  return states.Value() == listedServices_;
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
  // An answer still to come tells of the time before this listing: dropped as it comes.
  netAsked_ = false;
  bus_.ForgetServiceUnits();
  listedAt_ = askedAt_;
  listedFiles_ = filesBeforeListing_;
  files_.Listed();
  Digest states;
  for (const auto& [name, service] : snapshot) {
    states.Text(name);
    states.Text(service.ServiceStatus);
  }
  // An answer that agreed with other services or states need not agree with these.
  if (states.Value() != listedServices_) agreeingAnswer_.reset();
  listedServices_ = states.Value();
}

}  // namespace events::service
