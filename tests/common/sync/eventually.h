// Bounded waits for the sync tests: a fault shows up as a failed expectation, not a hung test.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace common::sync::testing {

// Far longer than any correct run needs; only a hang reaches it.
inline constexpr std::chrono::seconds kGenerous{30};

// Polls cond until it holds or kGenerous has passed.
inline bool Eventually(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <typename T>
bool Finishes(std::future<T>& f) {
  return f.wait_for(kGenerous) == std::future_status::ready;
}

// A short pause before checking that something is still blocked. It can only hide a fault on a
// slow machine, never invent one.
inline void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// After a pause, whether f is still waiting.
template <typename T>
bool StillBlocked(std::future<T>& f) {
  Pause();
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

}  // namespace common::sync::testing
