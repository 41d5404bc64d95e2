#include "common/sync/timer.h"

#include <condition_variable>
#include <mutex>

namespace common::sync {
namespace detail {

struct timerState {
  enum class phase { pending, fired, ended };

  std::mutex mu;
  std::condition_variable cv;
  phase now = phase::pending;
};

}  // namespace detail

using phase = detail::timerState::phase;

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Stop();
    Join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Timer::~Timer() {
  Stop();
  Join();
}

bool Timer::Stop() {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  if (state_->now != phase::pending) return false;
  state_->now = phase::ended;
  state_->cv.notify_all();
  return true;
}

void Timer::Join() {
  if (!thread_.joinable()) return;
  // The function may drop its own handle; it cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Timer::Detach() {
  if (thread_.joinable()) thread_.detach();
  state_.reset();  // the handle no longer stops it either
}

Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn) {
  Timer t;
  t.state_ = std::make_shared<detail::timerState>();
  t.thread_ = std::thread([state = t.state_, ctx, d, fn = std::move(fn)] {
    {
      Registration wake = WakeOnCancel(ctx, state->mu, state->cv);
      std::unique_lock lock(state->mu);
      auto ended = [&] { return state->now != phase::pending || ctx.Cancelled(); };
      state->cv.wait_until(lock, DeadlineAfter(d), ended);
      if (ended()) {
        state->now = phase::ended;
        return;
      }
      state->now = phase::fired;
    }
    fn();
  });
  return t;
}

}  // namespace common::sync
