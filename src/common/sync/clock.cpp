#include "common/sync/clock.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "common/sync/context.h"

namespace common::sync {
namespace {

struct clockState {
  std::mutex mu;
  // Every source ever set stays alive: a reader may still hold the last one's address.
  std::vector<std::shared_ptr<const time::TimeSource>> kept;
  std::atomic<const time::TimeSource*> byHand{nullptr};
};

clockState& state() {
  // Never destroyed: timers may still read the clock while the process ends.
  static auto* s = new clockState();
  return *s;
}

// now + d, saturated so that a very long wait does not overflow the clock.
std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point now,
                                            std::chrono::nanoseconds d) {
  using clock = std::chrono::steady_clock;
  return d > clock::time_point::max() - now ? clock::time_point::max() : now + d;
}

}  // namespace

void SetTimeSource(std::shared_ptr<const time::TimeSource> source) {
  clockState& s = state();
  const bool notifies = source && source->NotifyMoves([] { detail::WakeTimers(); });
  {
    std::lock_guard lock(s.mu);
    if (notifies) s.kept.push_back(source);
    s.byHand.store(notifies ? source.get() : nullptr, std::memory_order_release);
  }
  detail::WakeTimers();
}

std::chrono::steady_clock::time_point Now() {
  const time::TimeSource* byHand = state().byHand.load(std::memory_order_acquire);
  return byHand ? byHand->MonotonicTime() : std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds d) {
  return after(Now(), d);
}

std::chrono::steady_clock::time_point KernelDeadlineAfter(std::chrono::nanoseconds d) {
  return after(std::chrono::steady_clock::now(), d);
}

bool MovedByHand() { return state().byHand.load(std::memory_order_acquire) != nullptr; }

}  // namespace common::sync
