// A watcher's sleeper that the test steps instead of the clock: each sleep is recorded and lasts
// until the test ends it (or the watcher's context ends), so a test runs a polling watcher cycle
// by cycle without waiting out its intervals. A descriptor the watcher reads while it sleeps is
// looked at every few milliseconds meanwhile, until it is closed or hung up.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "events/polling/deps.h"
#include "support/deadline.h"
#include "support/eventually.h"

namespace support {

class SteppedSleeper {
 public:
  SteppedSleeper() = default;
  SteppedSleeper(const SteppedSleeper&) = delete;
  SteppedSleeper& operator=(const SteppedSleeper&) = delete;

  // The sleeper to put in the watcher's record; this object must outlive the watcher.
  events::polling::Sleeper Sleeper() {
    return [this](const common::sync::Context& ctx, std::chrono::nanoseconds d,
                  const events::polling::Readable& readable) {
      {
        std::lock_guard lock(mu_);
        sleeps_.push_back(d);
      }
      if (readable.fd < 0) return ticks_.Recv(ctx).has_value();
      int fd = readable.fd;
      while (!ctx.Cancelled()) {
        if (ticks_.TryRecv()) return true;
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&p, 1, 5) > 0) {
          const int next = readable.read();
          // As the watcher's own sleeper does: a descriptor that stays at its end without being
          // closed is not watched again (it would be readable at every look).
          fd = next == fd && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : next;
        } else if (fd < 0) {
          ctx.WaitFor(std::chrono::milliseconds(5));
        }
      }
      return false;
    };
  }

  // The sleeps asked for so far, in order.
  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // True once the watcher has begun its n-th sleep.
  bool Asleep(std::size_t n) {
    return Eventually([&] { return Sleeps().size() >= n; });
  }
  // Ends the current sleep (waiting for the watcher to sleep if it does not yet); the cycle it
  // starts may stop at a send.
  bool Wake() { return ticks_.Send(Deadline().Ctx(), true); }
  // One whole cycle: ends the current sleep and waits until the watcher sleeps again.
  bool Step() {
    const std::size_t n = Sleeps().size();
    return Wake() && Asleep(n + 1);
  }

 private:
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  common::sync::Chan<bool> ticks_{0};
};

}  // namespace support
