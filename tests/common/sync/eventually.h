// Bounded waits for the sync tests: a fault shows up as a failed expectation, not a hung test.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "support/eventually.h"

namespace common::sync::testing {

using support::Eventually;
using support::kGenerous;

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
