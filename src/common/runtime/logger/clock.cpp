/*
 * Keeps the replaceable time source in an atomic pointer, so SetClock may run while other threads
 * call Now().
 */
#include "common/runtime/logger/clock.h"

#include <atomic>

namespace common::runtime::logger {

namespace {
std::atomic<NowFunc> clockOverride{nullptr};
}  // namespace

std::chrono::system_clock::time_point Now() {
  // Loaded once, so the test and the call use the same pointer.
  const NowFunc f = clockOverride.load(std::memory_order_relaxed);
  return f ? f() : std::chrono::system_clock::now();
}

void SetClock(NowFunc now) { clockOverride.store(now); }

}  // namespace common::runtime::logger
