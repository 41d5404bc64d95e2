/*
 * Guards a count with one mutex; Add wakes the waiters at zero, and both Wait forms test the count
 * under that mutex, so no wake-up is lost.
 */
#include "common/sync/waitgroup.h"

#include <cstdio>
#include <cstdlib>

namespace common::sync {

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ < 0) {
    std::fputs("sync: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) {
  // Declared before lock, so it is destroyed after the mutex has been released.
  Registration wake = WakeOnCancel(ctx, mu_, cv_);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0 || ctx.Cancelled(); });
  return count_ == 0;
}

}  // namespace common::sync
