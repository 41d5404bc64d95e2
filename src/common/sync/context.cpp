#include "common/sync/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/sync/clock.h"
#include "common/sync/timer.h"

namespace common::sync {
namespace detail {

class contextState {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  void cancel() noexcept {
    Registration parentLink;
    {
      std::lock_guard lock(mu_);
      if (cancelled_.load(std::memory_order_relaxed)) return;
      cancelled_.store(true, std::memory_order_release);
      hookThread_ = std::this_thread::get_id();
      parentLink = std::move(parentLink_);
    }
    cv_.notify_all();
    // Hooks are taken one at a time so that a registration dropped meanwhile is simply skipped.
    std::unique_lock lock(mu_);
    while (!hooks_.empty()) {
      auto first = hooks_.begin();
      std::function<void()> fn = std::move(first->second);
      runningHook_ = first->first;
      hooks_.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      runningHook_ = 0;
      cv_.notify_all();
    }
    lock.unlock();
    // parentLink goes here, outside our lock: a cancelled child needs no word from its parent.
  }

  // Returns 0 when the context is already cancelled; the caller then runs fn itself.
  std::uint64_t add(std::function<void()>& fn) {
    std::lock_guard lock(mu_);
    if (cancelled_.load(std::memory_order_relaxed)) return 0;
    std::uint64_t id = nextId_++;
    hooks_.emplace(id, std::move(fn));
    return id;
  }

  void remove(std::uint64_t id) {
    std::unique_lock lock(mu_);
    if (hooks_.erase(id) > 0) return;
    // Already taken by cancel(): wait until it has run, unless this is the thread running it.
    cv_.wait(lock, [&] { return runningHook_ != id || hookThread_ == std::this_thread::get_id(); });
  }

  void linkToParent(Registration link) {
    std::unique_lock lock(mu_);
    if (cancelled_.load(std::memory_order_relaxed)) {
      lock.unlock();
      return;  // link is dropped outside the lock
    }
    parentLink_ = std::move(link);
  }

  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    if (!MovedByHand()) {
      std::unique_lock lock(mu_);
      return !cv_.wait_until(lock, deadline, [&] { return cancelled(); });
    }
    // On a clock moved by hand the kernel cannot end the wait: a timer of the queue, which the
    // clock's moves wake, does. It is stopped after the lock below has been released.
    bool due = false;
    const Timer wake = detail::AfterFuncAt(deadline, [this, &due] {
      {
        std::lock_guard lock(mu_);
        due = true;
      }
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cancelled() || due; });
    return !cancelled();
  }

  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cancelled(); });
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::function<void()>> hooks_;
  std::uint64_t nextId_ = 1;
  std::uint64_t runningHook_ = 0;
  std::thread::id hookThread_;
  Registration parentLink_;
};

}  // namespace detail

Registration::Registration(std::shared_ptr<detail::contextState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Registration::~Registration() { reset(); }

void Registration::reset() {
  if (state_ && id_ != 0) state_->remove(id_);
  state_.reset();
  id_ = 0;
}

Context::Context() : state_(std::make_shared<detail::contextState>()) {}

Context::Context(std::shared_ptr<detail::contextState> state) : state_(std::move(state)) {}

void Context::Cancel() const { state_->cancel(); }

bool Context::Cancelled() const { return state_->cancelled(); }

bool Context::WaitFor(std::chrono::nanoseconds d) const { return WaitUntil(DeadlineAfter(d)); }

bool Context::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  if (Cancelled()) return false;
  return state_->waitUntil(deadline);
}

void Context::Wait() const { state_->wait(); }

Registration Context::OnCancel(std::function<void()> fn) const {
  std::uint64_t id = state_->add(fn);
  if (id == 0) {
    fn();
    return {};
  }
  return Registration(state_, id);
}

Registration WakeOnCancel(const Context& ctx, std::mutex& mu, std::condition_variable& cv) {
  return ctx.OnCancel([&mu, &cv] {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  });
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = std::make_shared<detail::contextState>();
  // The parent only knows the child weakly, so a child nobody holds is freed and unregisters; the
  // child holds its parent (through the registration) so ancestors can still reach it.
  std::weak_ptr<detail::contextState> weak = child;
  Registration link = parent.OnCancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  child->linkToParent(std::move(link));
  Context ctx(child);
  return {ctx, [ctx] { ctx.Cancel(); }};
}

}  // namespace common::sync
