// Bounded waits for tests: a fault shows up as a failed expectation, not as a hung test.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace support {

// Far longer than any correct run needs, also in a sanitizer build on two busy cores; only a
// hang reaches it.
inline constexpr std::chrono::milliseconds kGenerous = std::chrono::seconds(30);

// Polls cond until it holds or bound has passed; gives whether it held. The polls start close
// together and spread out, so a quick condition is seen quickly and a slow one costs little.
template <typename Cond>
bool Eventually(Cond&& cond, std::chrono::milliseconds bound = kGenerous) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::microseconds(100);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

// Whether pid names no process any more (ended and reaped), polled up to bound.
inline bool ProcessGone(pid_t pid, std::chrono::milliseconds bound = kGenerous) {
  return Eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, bound);
}

}  // namespace support
