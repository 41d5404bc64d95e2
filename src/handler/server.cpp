#include "handler/server.h"

#include "common/runtime/logger/logger.h"
#include "handler/event_sender.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace handler {

VexMoorsServer::~VexMoorsServer() {
  if (supervisor_.joinable()) supervisor_.join();
  JoinTasks();
  std::vector<common::sync::Timer> timers;
  {
    std::lock_guard lock(tasksMu_);
    timers.swap(timers_);
  }
  // Destroying a timer stops it and waits for a run in progress; then no new work can start.
  timers.clear();
  timerWork_.Wait();
}

void VexMoorsServer::startSupervisor(const common::sync::Context& ctx, model::RegistryFetcher* registry,
                                     std::string_view txn) {
  {
    std::lock_guard lock(tasksMu_);
    mainCtx_ = ctx;
  }
  GlobalWait->Add(1);
  try {
    supervisor_ = StartTask([this, ctx, registry, txn = std::string(txn)] {
      common::sync::WaitGroup::Doer done(*GlobalWait);
      try {
        startClient(ctx, registry, txn);
      } catch (const std::exception& e) {
        Log->Error(txn, "Process error", "event supervisor failed: %s", e.what());
      }
    });
  } catch (const std::exception& e) {
    // Without the supervisor no watcher would ever run, a stop would not close the command
    // socket and a second reload would wait forever for it: the process ends, as it does when
    // the command socket cannot be made.
    GlobalWait->Done();
    const std::string text = "unable to start the event supervisor: " + std::string(e.what());
    Log->Error(txn, "Process error", "%s", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

common::errors::Error VexMoorsServer::spawnCounted(std::function<void()> fn) {
  LocalWait->Add(1);
  try {
    std::lock_guard lock(tasksMu_);
    tasks_.reserve(tasks_.size() + 1);  // a started thread must never be dropped unjoined
    tasks_.push_back(StartTask([this, fn = std::move(fn)] {
      common::sync::WaitGroup::Doer done(*LocalWait);
      fn();
    }));
  } catch (const std::exception& e) {
    LocalWait->Done();
    return common::errors::New(e.what());
  }
  return nullptr;
}

void VexMoorsServer::afterMain(std::chrono::nanoseconds delay, std::string txn, std::function<void()> fn) {
  std::lock_guard lock(tasksMu_);
  std::erase_if(timers_, [](const common::sync::Timer& t) { return t.Done(); });
  auto work = [this, txn, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      Log->Error(txn, "Process error", "cold start failed: %s", e.what());
    }
  };
  // The timer thread only hands the work over: a delivery may wait on the agent.
  timers_.push_back(common::sync::AfterFunc(mainCtx_, delay, [this, txn, work = std::move(work)]() mutable {
    try {
      timerWork_.Go(std::move(work));
    } catch (const std::exception& e) {
      Log->Error(txn, "Process error", "cold start failed: %s", e.what());
    }
  }));
}

void VexMoorsServer::sendRequestToAgent(const common::sync::Context& ctx, std::string_view eventType,
                                        std::string payload, std::string_view brokerPath,
                                        const std::vector<std::string>& resourcePaths, std::string_view txn) {
  DeliverEvent(ctx, *Log, PluginToAgentPipe, Cfg.load()->AgentPath.Data, eventType, std::move(payload), brokerPath,
               resourcePaths, txn);
}

common::sync::Context VexMoorsServer::mainContext() {
  std::lock_guard lock(tasksMu_);
  return mainCtx_;
}

void VexMoorsServer::JoinTasks() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (task.joinable()) task.join();
  }
}

}  // namespace handler
