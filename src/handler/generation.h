// One generation of the supervisor: every task that watches and reports under one configuration.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/errors/error.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/event_watcher.h"
#include "model/config.h"

namespace handler {

// Built from a frozen configuration under a parent context (the main one). It owns every task it
// starts, listeners, the file-system relay and watcher, and through Starter the dispatchers'
// watcher tasks, in one group counted in one wait group, and the dispatchers those tasks use.
// Stop() ends them all: cancel, wait, join. The supervisor swaps one generation for the next on
// a reload. (The cold-start messages are the server's: they outlive a reload.)
class Generation {
 public:
  Generation(std::shared_ptr<const model::Config> cfg, const common::sync::Context& parent,
             events::TaskStarter startTask);
  // Stops the generation if that has not been done.
  ~Generation();
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  // The configuration the generation was built from; a reload builds a new generation.
  const std::shared_ptr<const model::Config>& Config() const { return cfg_; }
  // Ends with the parent or at Stop.
  const common::sync::Context& Ctx() const { return ctx_; }
  // Counts every task of the generation; the dispatchers count their watchers in it themselves.
  common::sync::WaitGroup& Wait() { return wait_; }

  // Starts fn as a task of the generation, counted in Wait(). When the task cannot be started (the
  // process is out of threads) the count is given back and the reason returned.
  common::errors::Error Spawn(std::function<void()> fn);
  // The task launcher for the generation's dispatchers: their tasks join the generation's group.
  // It throws as the server's starter does when no thread can be made.
  events::TaskLauncher Starter();
  // A dispatcher whose channel and record the generation's tasks use: kept until they have ended.
  void Keep(std::shared_ptr<events::EventWatcher> dispatcher);

  // Cancels the generation's context, waits until every task has left the wait group and joins
  // them, then lets the dispatchers go. Called from a task of the generation it would wait for
  // itself, so it never is.
  void Stop();

 private:
  // Starts fn on a thread of the group, not counted.
  void startInGroup(std::function<void()> fn);

  const std::shared_ptr<const model::Config> cfg_;
  common::sync::Context ctx_;
  common::sync::CancelFunc cancel_;
  const events::TaskStarter startTask_;
  common::sync::WaitGroup wait_;
  std::mutex mu_;  // guards tasks_ and dispatchers_
  std::vector<std::thread> tasks_;
  std::vector<std::shared_ptr<events::EventWatcher>> dispatchers_;
};

}  // namespace handler
