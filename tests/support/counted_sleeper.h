// The watcher's own sleeper (real sleeps, ended by the context), counting the sleeps begun: a test
// that runs a watcher in real time sees it reach a sleep (its start or a cycle done) by the count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "common/sync/context.h"
#include "events/polling/deps.h"
#include "support/eventually.h"

namespace support {

class CountedSleeper {
 public:
  CountedSleeper() = default;
  CountedSleeper(const CountedSleeper&) = delete;
  CountedSleeper& operator=(const CountedSleeper&) = delete;

  // The sleeper to put in the watchers' record; this object must outlive the watchers.
  events::polling::Sleeper Sleeper() {
    return [this, sleep = events::polling::ContextSleeper()](
               const common::sync::Context& ctx, std::chrono::nanoseconds d,
               const events::polling::Readable& readable) {
      ++begun_;
      return sleep(ctx, d, readable);
    };
  }
  // The sleeps begun so far, by every watcher given this sleeper.
  std::size_t Begun() const { return begun_; }
  // True once n sleeps have begun, within a generous bound.
  bool Asleep(std::size_t n) const {
    return Eventually([&] { return begun_ >= n; });
  }

 private:
  std::atomic<std::size_t> begun_{0};
};

}  // namespace support
