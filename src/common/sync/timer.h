// One-shot timers that run a function on their own thread unless stopped or cancelled first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/sync/context.h"

namespace common::sync {

namespace detail {
struct timerState;
}

// The handle of a timer made by AfterFunc. Destroying (or assigning over) a handle stops the timer
// and joins its thread, so nothing the function refers to is used after the owner has gone; call
// Detach first for a timer that is to run on its own.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // True when this call kept the function from running; false when it has already started, the
  // timer was already stopped, or the context already ended it.
  bool Stop();
  // Waits until the timer's thread has ended: the function returned, or it will never run.
  void Join();
  // Lets the timer run on its own; the handle is then empty.
  void Detach();

 private:
  friend Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn);

  std::shared_ptr<detail::timerState> state_;
  std::thread thread_;
};

// Runs fn on a new thread once d has passed, unless Stop is called or ctx is cancelled before.
// fn must not throw.
Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn);

}  // namespace common::sync
