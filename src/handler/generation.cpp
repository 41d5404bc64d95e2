#include "handler/generation.h"

#include <exception>
#include <utility>

namespace handler {

Generation::Generation(std::shared_ptr<const model::Config> cfg,
                       const common::sync::Context& parent, events::TaskStarter startTask)
    : cfg_(std::move(cfg)), startTask_(std::move(startTask)) {
  std::tie(ctx_, cancel_) = common::sync::WithCancel(parent);
}

Generation::~Generation() { Stop(); }

void Generation::startInGroup(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  tasks_.reserve(tasks_.size() + 1);  // a started thread must never be dropped unjoined
  tasks_.push_back(startTask_(std::move(fn)));
}

common::errors::Error Generation::Spawn(std::function<void()> fn) {
  // Counted before the thread exists, so a waiter cannot miss a task that is about to run.
  wait_.Add(1);
  try {
    startInGroup([this, fn = std::move(fn)] {
      common::sync::WaitGroup::Doer done(wait_);
      fn();
    });
  } catch (const std::exception& e) {
    wait_.Done();
    return common::errors::New(e.what());
  }
  return nullptr;
}

events::TaskLauncher Generation::Starter() {
  return [this](std::function<void()> task) { startInGroup(std::move(task)); };
}

void Generation::Keep(std::shared_ptr<events::EventWatcher> dispatcher) {
  std::lock_guard lock(mu_);
  dispatchers_.push_back(std::move(dispatcher));
}

void Generation::Stop() {
  cancel_();
  wait_.Wait();
  // Joined with mu_ free, since a task may need it to start another. A repeated Stop finds both
  // lists empty.
  std::vector<std::thread> tasks;
  std::vector<std::shared_ptr<events::EventWatcher>> dispatchers;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
    dispatchers.swap(dispatchers_);
  }
  for (auto& task : tasks) {
    if (task.joinable()) task.join();
  }
}

}  // namespace handler
