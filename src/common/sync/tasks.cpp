#include "common/sync/tasks.h"

#include "common/sync/timer.h"

namespace common::sync {

Tasks::Tasks() : state_(std::make_shared<state>()) {}

Tasks::~Tasks() { Wait(); }

void Tasks::Go(std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  const std::uint64_t id = state_->nextId++;
  state_->threads.emplace(id, std::thread([s = state_, id, fn = std::move(fn)]() mutable {
                            fn();
                            fn = nullptr;
                            std::lock_guard lock(s->mu);
                            // The thread hands itself to the timer thread to be joined while it
                            // still counts as running, so that no one sees the task ended while it
                            // still touches this state.
                            auto self = s->threads.find(id);
                            JoinWhenEnded(std::move(self->second));
                            s->threads.erase(self);
                            s->ended.notify_all();
                          }));
}

void Tasks::Wait() {
  std::unique_lock lock(state_->mu);
  state_->ended.wait(lock, [&] { return state_->threads.empty(); });
}

std::size_t Tasks::Running() {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

}  // namespace common::sync
