// Channels between tasks: unbuffered (a rendezvous) or buffered, closable, and abandoned by any
// waiter whose context is cancelled.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/sync/context.h"

namespace common::sync {

enum class RecvStatus { Value, Closed, Cancelled };

template <typename T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status is Value
};

// Values leave in the order they were sent. When a value is ready and the context is cancelled at
// the same moment, Send and Recv give up: either outcome would be correct and stopping is the more
// useful one. A value that has already changed hands is never taken back.
template <typename T>
class Chan {
 public:
  // capacity 0: Send returns only once a receiver has taken the value.
  explicit Chan(std::size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // True when the value was taken by a receiver or buffered; false when ctx was cancelled first or
  // the channel is closed (the value is then dropped).
  bool Send(const Context& ctx, T v) {
    Registration wake = WakeOnCancel(ctx, mu_, cv_);
    std::unique_lock lock(mu_);
    if (ctx.Cancelled() || closed_) return false;
    if (offerLocked(v)) return true;
    waitingSender self{&v};
    senders_.push_back(&self);
    cv_.wait(lock, [&] { return self.taken || closed_ || ctx.Cancelled(); });
    if (!self.taken) eraseLocked(senders_, &self);
    return self.taken;
  }

  // Does not wait: true when a waiting receiver or free buffer space took the value.
  bool TrySend(T v) {
    std::lock_guard lock(mu_);
    return !closed_ && offerLocked(v);
  }

  // The next value; nullopt when ctx is cancelled or the channel is closed and drained.
  std::optional<T> Recv(const Context& ctx) { return RecvEx(ctx).value; }

  RecvResult<T> RecvEx(const Context& ctx) {
    Registration wake = WakeOnCancel(ctx, mu_, cv_);
    std::unique_lock lock(mu_);
    if (ctx.Cancelled()) return {RecvStatus::Cancelled, std::nullopt};
    if (std::optional<T> v = takeLocked()) return {RecvStatus::Value, std::move(v)};
    if (closed_) return {RecvStatus::Closed, std::nullopt};
    waitingReceiver self;
    receivers_.push_back(&self);
    cv_.wait(lock, [&] { return self.value.has_value() || closed_ || ctx.Cancelled(); });
    if (self.value) return {RecvStatus::Value, std::move(self.value)};
    eraseLocked(receivers_, &self);
    return {ctx.Cancelled() ? RecvStatus::Cancelled : RecvStatus::Closed, std::nullopt};
  }

  // Does not wait: a buffered value or one from a waiting sender, else nullopt.
  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  // Wakes every waiter: senders fail, receivers drain the buffer and then see Closed.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  std::size_t Cap() const { return cap_; }

  // How many senders wait now for a receiver or for room: for a test that must see a task reach
  // its send before it acts.
  std::size_t WaitingSenders() {
    std::lock_guard lock(mu_);
    return senders_.size();
  }

 private:
  struct waitingSender {
    T* value;
    bool taken = false;
  };
  struct waitingReceiver {
    std::optional<T> value;
  };

  bool offerLocked(T& v) {
    if (!receivers_.empty()) {
      receivers_.front()->value.emplace(std::move(v));
      receivers_.pop_front();
    } else if (buffer_.size() < cap_) {
      buffer_.push_back(std::move(v));
    } else {
      return false;
    }
    cv_.notify_all();
    return true;
  }

  std::optional<T> takeLocked() {
    std::optional<T> v;
    if (!buffer_.empty()) {
      v.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      // A sender blocked on the full buffer moves up into the freed place.
      if (!senders_.empty()) buffer_.push_back(std::move(*passSenderLocked()));
    } else if (!senders_.empty()) {
      v.emplace(std::move(*passSenderLocked()));
    } else {
      return v;
    }
    cv_.notify_all();
    return v;
  }

  // Removes the first waiting sender, marks it served and returns its value to move from.
  T* passSenderLocked() {
    waitingSender* s = senders_.front();
    senders_.pop_front();
    s->taken = true;
    return s->value;
  }

  template <typename W>
  static void eraseLocked(std::deque<W*>& queue, W* w) {
    queue.erase(std::remove(queue.begin(), queue.end(), w), queue.end());
  }

  const std::size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> buffer_;
  std::deque<waitingSender*> senders_;
  std::deque<waitingReceiver*> receivers_;
  bool closed_ = false;
};

}  // namespace common::sync
