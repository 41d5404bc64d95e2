#include "common/sync/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/sync/clock.h"

namespace common::sync {
namespace detail {

struct timerEntry {
  enum class phase { pending, running, done };

  std::function<void()> fn;
  std::chrono::steady_clock::time_point when;
  std::uint64_t id = 0;
  phase now = phase::pending;
  // The hook that stops the timer when its context is cancelled; dropped once the timer has fired
  // or stopped, so a long-lived context collects no hooks of finished timers.
  Registration onCancel;
};

}  // namespace detail

namespace {

using entry = detail::timerEntry;
using phase = entry::phase;
using clock = std::chrono::steady_clock;

// The process's one timer thread and its deadline queue. The thread starts with the first timer
// and is joined when the process's static objects are destroyed.
class timerService {
 public:
  static timerService& Get() {
    static timerService service;
    return service;
  }

  ~timerService() {
    std::vector<std::thread> toJoin;
    std::map<key, std::shared_ptr<entry>> dropped;  // cleared outside the lock, hooks and all
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      toJoin.swap(toJoin_);
      dropped.swap(queue_);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& t : toJoin) t.join();
  }

  void Add(const std::shared_ptr<entry>& e) {
    std::lock_guard lock(mu_);
    e->id = nextId_++;
    queue_.emplace(key{e->when, e->id}, e);
    startLocked();
    if (e->when < wakeAt_) wake_.notify_one();
  }

  // Takes a pending timer out of the queue (true). A running one is waited for unless the caller
  // is the timer thread itself, or wait is false.
  bool Stop(const std::shared_ptr<entry>& e, bool wait) {
    Registration hook;
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      if (e->now == phase::pending) {
        queue_.erase(key{e->when, e->id});
        e->now = phase::done;
        hook = std::move(e->onCancel);
        fn = std::move(e->fn);
        done_.notify_all();
        return true;
      }
      if (wait && e->now == phase::running && std::this_thread::get_id() != threadId_) {
        done_.wait(lock, [&] { return e->now == phase::done; });
      }
      return false;
    }
    // hook and fn go here, outside the lock: the hook may be running and take the lock.
  }

  void Join(const std::shared_ptr<entry>& e) {
    std::unique_lock lock(mu_);
    if (std::this_thread::get_id() == threadId_ && e->now == phase::running) return;
    done_.wait(lock, [&] { return e->now == phase::done; });
  }

  // Keeps the cancellation hook with a pending timer; for one that has fired or stopped meanwhile
  // the hook is dropped at once.
  void KeepHook(const std::shared_ptr<entry>& e, Registration hook) {
    std::lock_guard lock(mu_);
    if (e->now == phase::pending) e->onCancel = std::move(hook);
    // Otherwise the parameter is dropped after the lock has been released.
  }

  bool Done(const std::shared_ptr<entry>& e) {
    std::lock_guard lock(mu_);
    return e->now == phase::done;
  }

  // The clock moved (or another took its place): the first deadline is looked at again.
  void TimeMoved() {
    std::lock_guard lock(mu_);
    wakeLocked();
  }

  void JoinWhenEnded(std::thread t) {
    {
      std::lock_guard lock(mu_);
      if (!stopping_) {
        toJoin_.push_back(std::move(t));
        startLocked();
        wakeLocked();
        return;
      }
    }
    t.join();
  }

 private:
  using key = std::pair<clock::time_point, std::uint64_t>;

  timerService() = default;

  void startLocked() {
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
  }

  void wakeLocked() {
    if (wakeAt_ != clock::time_point::min()) wake_.notify_one();
  }

  void run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      wakeAt_ = clock::time_point::min();  // awake: the queue is looked at before any wait
      if (!toJoin_.empty()) {
        std::vector<std::thread> ended;
        ended.swap(toJoin_);
        lock.unlock();
        for (auto& t : ended) t.join();
        lock.lock();
        continue;
      }
      if (queue_.empty()) {
        wakeAt_ = clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (first->first.first > Now()) {
        wakeAt_ = first->first.first;
        // A clock moved by hand wakes the queue itself when it moves.
        if (MovedByHand()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, wakeAt_);
        }
        continue;
      }
      std::shared_ptr<entry> due = std::move(first->second);
      queue_.erase(first);
      due->now = phase::running;
      Registration hook = std::move(due->onCancel);
      std::function<void()> fn = std::move(due->fn);
      lock.unlock();
      hook = Registration();
      fn();
      fn = nullptr;  // what the function held is released before it counts as done
      lock.lock();
      due->now = phase::done;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<key, std::shared_ptr<entry>> queue_;
  std::vector<std::thread> toJoin_;
  std::uint64_t nextId_ = 1;
  clock::time_point wakeAt_ = clock::time_point::min();
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Stop();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

Timer::~Timer() { Stop(); }

bool Timer::Stop() {
  if (!entry_) return false;
  return timerService::Get().Stop(entry_, true);
}

void Timer::Join() {
  if (entry_) timerService::Get().Join(entry_);
}

bool Timer::Done() const { return !entry_ || timerService::Get().Done(entry_); }

void Timer::Detach() { entry_.reset(); }

Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) {
  return detail::AfterFuncAt(DeadlineAfter(d), std::move(fn));
}

namespace detail {

Timer AfterFuncAt(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
  Timer t;
  t.entry_ = std::make_shared<entry>();
  t.entry_->fn = std::move(fn);
  t.entry_->when = when;
  timerService::Get().Add(t.entry_);
  return t;
}

void WakeTimers() { timerService::Get().TimeMoved(); }

}  // namespace detail

Timer AfterFunc(const Context& ctx, std::chrono::nanoseconds d, std::function<void()> fn) {
  if (ctx.Cancelled()) {
    Timer t;
    t.entry_ = std::make_shared<entry>();
    t.entry_->now = phase::done;
    return t;
  }
  Timer t = AfterFunc(d, std::move(fn));
  const std::shared_ptr<entry>& e = t.entry_;
  timerService& service = timerService::Get();
  // Registered after the timer is queued: a cancellation in between runs the hook at once.
  std::weak_ptr<entry> weak = e;
  service.KeepHook(e, ctx.OnCancel([weak, &service] {
    if (auto pending = weak.lock()) service.Stop(pending, false);
  }));
  return t;
}

void JoinWhenEnded(std::thread t) { timerService::Get().JoinWhenEnded(std::move(t)); }

}  // namespace common::sync
