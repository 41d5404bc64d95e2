// Cancellable contexts: a tree of shared cancellation states that every blocking wait can watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace common::sync {

namespace detail {
class contextState;
}

// Keeps a cancellation hook registered while it lives. Once the destructor has returned the hook is
// neither running nor will it run, so the hook may safely refer to the registering scope. A hook
// may destroy its own registration.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class Context;
  Registration(std::shared_ptr<detail::contextState> state, std::uint64_t id);
  void reset();

  std::shared_ptr<detail::contextState> state_;
  std::uint64_t id_ = 0;
};

using CancelFunc = std::function<void()>;

// A cheap copyable handle to a cancellation state. Copies share the state; cancelling it cancels
// every context derived from it with WithCancel, including those derived later.
class Context {
 public:
  // A new root that only Cancel() can end.
  Context();

  // Cancels this context and all its descendants; later calls do nothing.
  void Cancel() const;
  bool Cancelled() const;

  // Sleeps for d on the timers' clock (common/sync/clock.h); returns true when the full time
  // passed, false as soon as the context is cancelled (at once when it already is, even for
  // d <= 0).
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  // Blocks until the context is cancelled.
  void Wait() const;

  // Runs fn once, on the cancelling thread, when the context is cancelled; at once on this thread
  // when it already is. Used to wake waits the context cannot reach itself (a socket read, accept,
  // a child process). fn must not throw and must not wait for the registration to end.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;
  // The same hook under the name of the channel it stands for.
  [[nodiscard]] Registration Done(std::function<void()> fn) const {
    return OnCancel(std::move(fn));
  }

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  explicit Context(std::shared_ptr<detail::contextState> state);

  std::shared_ptr<detail::contextState> state_;
};

// A new, never-cancelled root context.
Context Background();

// A child of parent and the function that cancels it. Cancelling the parent cancels the child;
// cancelling the child leaves the parent alone. The child stays valid after every handle of the
// parent is gone.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// now + d on the timers' clock, saturated so that a very long wait does not overflow the clock.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds d);

// Wakes the waiters of cv when ctx is cancelled. A waiter that tests ctx.Cancelled() in its wait
// condition, under mu, never misses the cancellation. Register before taking mu: the registration
// must end while mu is free.
[[nodiscard]] Registration WakeOnCancel(const Context& ctx, std::mutex& mu,
                                        std::condition_variable& cv);

}  // namespace common::sync
