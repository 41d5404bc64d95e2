// Whether the service listing has to run again: the last one stands while the service manager
// reported no change on its bus and no unit file changed. As a safety net against a change gone
// unnoticed, at least every refresh interval the listing's sources are looked at afresh: the
// manager's own list of service units over the bus and a stat of every unit file; any difference
// from what the last listing saw means a listing. The manager's signals are read as they arrive,
// in the watcher's sleep (WhileAsleep), and once more when a poll asks: the manager never queues
// them for the daemon, and only the fact that something changed is kept until the poll. No
// thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/errors/result.h"
#include "common/sync/time_limits.h"
#include "common/time/time_source.h"
#include "events/polling/deps.h"
#include "events/service/clean_directories.h"
#include "events/service/digest.h"
#include "events/service/inventory.h"
#include "events/service/manager_bus.h"
#include "events/service/tracking.h"
#include "events/service/unit_file_stamp.h"
#include "events/service/unit_file_watch.h"

namespace events::service {

// What a poll asks; tests stand in for it.
class ListingReuse {
 public:
  virtual ~ListingReuse() = default;
  // Whether the last listing may stand for this poll. Until Listed() is called, anything that
  // made this false keeps doing so.
  virtual bool Unchanged() = 0;
  // The listing asked for by the last Unchanged() succeeded and gave snapshot, which was stored.
  virtual void Listed(const ServiceSnapshot& snapshot) = 0;
  // What to read while the watcher sleeps; nothing by default.
  virtual polling::Readable WhileAsleep() { return {}; }
  // Whether the last Unchanged() let go of much memory (a big answer it read); none by default.
  virtual bool FreedMuch() const { return false; }
  // The directories whose files the listing asked for by the last Unchanged() need not stat
  // again, keeping what the last listing found; none by default (every file is stat'ed).
  virtual const CleanDirectories* Clean() const { return nullptr; }
};

struct ChangeMonitorOptions {
  std::string busSocket = kManagerBusSocket;
  // The safety net: the listing's sources looked at afresh at least this often.
  std::chrono::nanoseconds refresh = common::sync::Limits().ServiceRefresh;
  // How long the manager may take to answer the authentication or the list of units.
  std::chrono::nanoseconds answerLimit = std::chrono::seconds(5);
  // How old every unit file's last change must be for the safety net to trust their stamp.
  std::chrono::nanoseconds stampSettle = std::chrono::seconds(2);
  // The most unit files the safety net stats at one check, beside the links and the files of more
  // than one name (stat'ed at every check): on a machine of more, each check takes the next part
  // of them, so that every file is stat'ed once in so many checks.
  std::size_t statsPerCheck = 4096;
};

class ChangeMonitor final : public ListingReuse {
 public:
  // time's monotonic clock says when the safety net is due and how long the manager may take.
  ChangeMonitor(std::shared_ptr<const common::time::TimeSource> time, const InventoryPaths& paths,
                ChangeMonitorOptions options = {});

  bool Unchanged() override;
  void Listed(const ServiceSnapshot& snapshot) override;
  polling::Readable WhileAsleep() override;
  bool FreedMuch() const override { return freedMuch_; }
  const CleanDirectories* Clean() const override { return &files_.Clean(); }

 private:
  // Takes in what the manager sent so far.
  void drainBus();

  // The safety net: the unit files are stat'ed and the manager is asked for its units, without
  // waiting; its answer is read in the sleep and taken at the next poll. Whatever arrives
  // meanwhile, a signal or a file change, lists anyway.
  void askSafetyNet();
  // Takes the manager's answer to the safety net once it has come: the units as listed keep the
  // listing standing, others mean a listing.
  void takeSafetyNetAnswer();
  // Whether the manager's units, as answered, are those of the last listing.
  bool stillAsListed(const common::errors::Result<std::map<std::string, std::string>>& units) const;

  std::shared_ptr<const common::time::TimeSource> time_;
  ChangeMonitorOptions options_;
  std::vector<std::string> unitRoots_;
  ManagerBus bus_;
  UnitFileWatch files_;
  bool wasSubscribed_ = false;
  bool dirty_ = true;                  // something may have changed since the last listing
  std::optional<TimePoint> listedAt_;  // when the last listing, or check, that stands was made
  TimePoint askedAt_{};
  bool netAsked_ = false;  // the safety net's question to the manager awaits its answer
  TimePoint netAskedAt_{};
  UnitFileStamp filesBeforeListing_;  // taken when a listing was asked for
  UnitFileStamp listedFiles_;         // ... and kept once it succeeded
  std::size_t netChecks_ = 0;         // the safety net's checks of the files: the part to stat
  uint64_t listedServices_ = 0;       // digest of the last listing's services and states
  // The manager's last answer to the safety net that agreed with the last listing, as bytes: the
  // same answer again is not decoded.
  std::optional<LongDigest> agreeingAnswer_;
  bool freedMuch_ = false;
};

}  // namespace events::service
