// Waits for a set of tasks to finish: count them before they start, release each on every way out.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/sync/context.h"

namespace common::sync {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (which may be negative) to the count. A count below zero is a fault of the caller and
  // ends the process, as a lost or doubled release would otherwise hang or skip a wait silently.
  void Add(int n = 1);
  void Done() { Add(-1); }

  // Blocks until the count is zero.
  void Wait();
  // The same, giving up when ctx is cancelled: true when the count reached zero.
  bool Wait(const Context& ctx);

  // Calls Done when it goes out of scope, whichever way the task ends.
  class Doer {
   public:
    explicit Doer(WaitGroup& wg) : wg_(&wg) {}
    Doer(Doer&& other) noexcept : wg_(other.wg_) { other.wg_ = nullptr; }
    Doer& operator=(Doer&&) = delete;
    Doer(const Doer&) = delete;
    Doer& operator=(const Doer&) = delete;
    ~Doer() {
      if (wg_ != nullptr) wg_->Done();
    }

   private:
    WaitGroup* wg_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace common::sync
