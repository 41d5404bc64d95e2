/*
 * Gives log records their time through one process-wide atomic pointer, where null selects the
 * system source.
 */
#include "common/runtime/logger/clock.h"

#include <atomic>

namespace common::runtime::logger {

namespace {
std::atomic<const time::TimeSource*> sourceOverride{nullptr};
}  // namespace

const time::TimeSource& TimeSourceInUse() {
  const time::TimeSource* source = sourceOverride.load(std::memory_order_acquire);
  return source ? *source : *time::SystemTimeSource();
}

std::chrono::system_clock::time_point Now() { return TimeSourceInUse().SystemTime(); }

// Release pairs with the acquire load above: a thread that sees the new source also sees the
// writes made before this call.
void SetTimeSource(const time::TimeSource* source) {
  sourceOverride.store(source, std::memory_order_release);
}

}  // namespace common::runtime::logger
