// A polling watcher run as the dispatcher runs it (RunPolling on a task of its own, counted in a
// wait group), its sleeps stepped by the test: a watcher test builds its watcher over deps and
// starts it here, then steps the sleeper and takes the records from out.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/polling/loop.h"
#include "model/config.h"
#include "model/event_metadata.h"
#include "support/deadline.h"
#include "support/eventually.h"
#include "support/stepped_sleeper.h"

namespace support {

class PollingWatcher {
 public:
  PollingWatcher() { deps.sleep = sleeper.Sleeper(); }
  ~PollingWatcher() { Stop(); }
  PollingWatcher(const PollingWatcher&) = delete;
  PollingWatcher& operator=(const PollingWatcher&) = delete;

  // Runs watcher for event with txn as its first transaction id. One at a time: a test that
  // starts the watcher again stops the last one first.
  void Start(std::unique_ptr<events::polling::Watcher> watcher, model::Event event,
             std::string txn) {
    ASSERT_FALSE(task_.joinable()) << "a watcher is running";
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    returned_ = false;
    wg_.Add(1);
    task_ = std::thread([this, ctx, watcher = std::move(watcher), event = std::move(event),
                         txn = std::move(txn)]() mutable {
      events::polling::RunPolling(ctx, out, wg_, event, txn, deps.sleep, *watcher);
      watcher.reset();
      returned_ = true;
    });
  }
  // The watcher of event's kind, made by make over deps and cfg, as the dispatcher makes it.
  void Start(events::polling::Make make, model::Event event, std::string txn,
             const std::shared_ptr<const model::Config>& cfg = nullptr) {
    auto watcher = make({event, cfg, deps});
    Start(std::move(watcher), std::move(event), std::move(txn));
  }

  // Ends the watcher's context; the watcher ends on its own.
  void Cancel() {
    if (cancel_) cancel_();
  }
  // Ends the watcher and waits for its task; then it may be started again. A watcher that does
  // not end on cancellation fails the test, and its channel is closed so a send stuck there ends.
  void Stop() {
    if (!task_.joinable()) return;
    Cancel();
    if (!WaitReturned()) {
      ADD_FAILURE() << "the watcher did not end when cancelled";
      out.Close();
    }
    task_.join();
  }
  // True once the watcher has left the wait group, within a generous bound.
  bool Ended() { return wg_.Wait(Deadline().Ctx()); }
  // True once the loop has returned, its closing line written.
  bool Returned() const { return returned_; }
  // Waits, within a generous bound, until the loop has returned (it leaves the wait group first).
  bool WaitReturned() const {
    return Eventually([&] { return Returned(); });
  }
  // Waits, within a generous bound, until the watcher waits at a send nobody takes yet.
  bool AtSend() {
    return Eventually([&] { return out.WaitingSenders() > 0; });
  }

  // The next record sent, or null when none comes within a generous bound.
  std::shared_ptr<model::EventMetadata> Receive() {
    auto record = out.Recv(Deadline().Ctx());
    return record ? *record : nullptr;
  }

  SteppedSleeper sleeper;
  // What the watcher is made from; its sleeper is the stepped one unless the test sets another.
  events::polling::Deps deps;
  // Where the watcher sends, unbuffered as the dispatcher's channel.
  model::EventMetadataChan out{0};

 private:
  common::sync::CancelFunc cancel_;
  common::sync::WaitGroup wg_;
  std::atomic<bool> returned_{false};
  std::thread task_;
};

}  // namespace support
