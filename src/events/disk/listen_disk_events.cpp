/*
 * Samples the number of disks and partitions and sends a record when it differs from the previous
 * sample. Start takes the baseline and Sample compares against it and moves it on, while Schedule
 * and Lines give the polling loop its timing and log texts. Start has to run before the first
 * Sample: last_ begins at 0, so disks already present would otherwise be reported as a change.
 */
#include "events/disk/listen_disk_events.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/runtime/logger/logger.h"
#include "events/disk/disk_count.h"
#include "events/polling/loop.h"

namespace events::disk {
namespace {

constexpr char kEventType[] = "assetDisk";

class diskWatcher final : public polling::Watcher {
 public:
  diskWatcher(model::Event event, std::string root, std::chrono::milliseconds second)
      : event_(std::move(event)),
        root_(std::move(root)),
        second_(second),
        log_(common::runtime::logger::Get()) {}

  polling::SleepSchedule Schedule() const override {
    auto schedule = polling::SleepSchedule::FromAPI(event_.API);
    schedule.second = second_;
    return schedule;
  }

  polling::FrameLines Lines() const noexcept override {
    return {.failureTitle = "Disk Error",
            .failure = "Exception Disk: %v StackTrace : %s\n",
            .closing = "Closing listener for disk Listener : %v"};
  }

  bool Start(polling::Cycle& cycle) override {
    log_.Debug(cycle.Txn(), "ListenDiskEvents called for  %v", event_);
    last_ = getNumberOfDisks(root_).first;
    log_.Debug(cycle.Txn(), "ListenDiskEvents called for  %v", event_);
    log_.Debug(cycle.Txn(), "Configurable Disk Values are PollingIntervalInSec: %d",
               event_.API.PollingIntervalInSec);
    return true;
  }

  void Sample(polling::Cycle& cycle) override {
    // Only totals are compared: going from 3 to 5 sends one record, not two, and swapping a disk
    // for one with as many partitions between samples sends none.
    const int current = getNumberOfDisks(root_).first;
    if (current == last_) return;
    log_.Info(cycle.Txn(), "Asset disk changed data last %d, current %d", last_, current);
    auto record = std::make_shared<model::EventMetadata>();
    record->EventType = kEventType;
    cycle.Send(std::move(record));
    last_ = current;
  }

 private:
  const model::Event event_;
  const std::string root_;
  const std::chrono::milliseconds second_;  // what one second of the interval lasts
  common::runtime::logger::Log& log_;
  int last_ = 0;
};

}  // namespace

std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup) {
  // The event and the root path are copied into the watcher, so it does not depend on setup once
  // made.
  return std::make_unique<diskWatcher>(setup.event, setup.deps.sysRoot,
                                       setup.deps.limits.DiskSecond);
}

}  // namespace events::disk
