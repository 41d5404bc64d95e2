// Tasks for one-off work that may outlive the call that starts it (a delivery started by a timer).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace common::sync {

// Each task runs on a thread of its own that is joined as soon as it has ended, so a finished
// task leaves no thread, stack or entry behind. The owner waits for the running ones at the end.
class Tasks {
 public:
  Tasks();
  // Waits for the tasks still running.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts fn on a new thread. fn must not throw.
  void Go(std::function<void()> fn);
  // Blocks until every task started so far has returned. Not from one of the tasks.
  void Wait();
  // The number of tasks still running.
  std::size_t Running();

 private:
  struct state {
    std::mutex mu;
    std::condition_variable ended;
    std::map<std::uint64_t, std::thread> threads;
    std::uint64_t nextId = 0;
  };
  std::shared_ptr<state> state_;
};

}  // namespace common::sync
