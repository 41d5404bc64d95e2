/*
 * Holds what lasts longer than one generation: the supervisor thread, the cold-start timers with
 * their work, and the delivery to the agent. startSupervisor stores the main context and must come
 * before afterMain and mainContext, which both use it. A timer from afterMain passes its work to
 * timerWork_, whose threads may then block on the agent.
 */
#include "handler/server.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "common/runtime/logger/logger.h"
#include "config/sconfig.h"
#include "handler/event_sender.h"

namespace handler {

VexMoorsServer::VexMoorsServer(std::shared_ptr<const model::Config> cfg,
                               common::runtime::logger::Log& log,
                               common::sync::CancelFunc cancelMain,
                               common::sync::WaitGroup& globalWait, AgentSockets sockets,
                               std::shared_ptr<common::sync::Chan<Empty>> reloadChan,
                               events::polling::Deps deps, events::TaskStarter startTask)
    : cfg_(std::move(cfg)),
      log_(log),
      cancelMain_(std::move(cancelMain)),
      globalWait_(globalWait),
      sockets_(std::move(sockets)),
      reloadChan_(std::move(reloadChan)),
      deps_(std::move(deps)),
      startTask_(std::move(startTask)) {}

// The supervisor is joined first because it can still lead to new timers. The timers go next, as
// they can still add work, and the work is waited for last.
VexMoorsServer::~VexMoorsServer() {
  if (supervisor_.joinable()) supervisor_.join();
  std::vector<common::sync::Timer> timers;
  {
    std::lock_guard lock(tasksMu_);
    // Moved out so that the timers are destroyed without the mutex, which cold-start work takes in
    // mainContext().
    timers.swap(timers_);
  }
  // Destroying a timer stops it and waits for a run in progress; then no new work can start.
  timers.clear();
  timerWork_.Wait();
}

void VexMoorsServer::startSupervisor(const common::sync::Context& ctx,
                                     model::RegistryFetcher* registry, std::string_view txn) {
  {
    std::lock_guard lock(tasksMu_);
    // Stored before the thread starts, because the supervisor may arm a timer on this context at
    // once.
    mainCtx_ = ctx;
  }
  globalWait_.Add(1);
  try {
    supervisor_ = startTask_([this, ctx, registry, txn = std::string(txn)] {
      common::sync::WaitGroup::Doer done(globalWait_);
      try {
        startClient(ctx, registry, txn);
      } catch (const std::exception& e) {
        log_.Error(txn, "Process error", "event supervisor failed: %s", e.what());
      }
    });
  } catch (const std::exception& e) {
    // Without the supervisor no watcher would ever run, a stop would not close the command
    // socket and a second reload would wait forever for it: the process ends, as it does when
    // the command socket cannot be made.
    globalWait_.Done();
    // The count was given back by hand just above, since the task that would have done it never
    // ran.
    const std::string text = "unable to start the event supervisor: " + std::string(e.what());
    log_.Error(txn, "Process error", "%s", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

void VexMoorsServer::afterMain(std::chrono::nanoseconds delay, std::string txn,
                               std::function<void()> fn) {
  std::lock_guard lock(tasksMu_);
  // Finished timers are dropped on each call, so the list does not grow with every reload.
  std::erase_if(timers_, [](const common::sync::Timer& t) { return t.Done(); });
  auto work = [this, txn, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_.Error(txn, "Process error", "cold start failed: %s", e.what());
    }
  };
  // The timer thread only hands the work over: a delivery may wait on the agent.
  timers_.push_back(
      common::sync::AfterFunc(mainCtx_, delay, [this, txn, work = std::move(work)]() mutable {
        // Covers a failure to start the work. Errors inside the work are caught in the work
        // itself, which runs outside this block.
        try {
          timerWork_.Go(std::move(work));
        } catch (const std::exception& e) {
          log_.Error(txn, "Process error", "cold start failed: %s", e.what());
        }
      }));
}

void VexMoorsServer::sendRequestToAgent(const common::sync::Context& ctx,
                                        std::string_view eventType, std::string payload,
                                        std::string_view brokerPath,
                                        const std::vector<std::string>& resourcePaths,
                                        std::string_view txn) {
  // The pointer from cfg_.load() lives until the call returns, so the path it lends stays valid
  // even if cfg_ is replaced during the delivery.
  DeliverEvent(ctx, log_, sockets_.pluginToAgent, cfg_.load()->AgentPath.Data, eventType,
               std::move(payload), brokerPath, resourcePaths, txn);
}

common::sync::Context VexMoorsServer::mainContext() {
  std::lock_guard lock(tasksMu_);
  // Returns a copy, which the caller can use after the lock is released.
  return mainCtx_;
}

std::shared_ptr<const model::Config> VexMoorsServer::ConfigInForce() { return config::Get(); }

std::unique_ptr<Generation> VexMoorsServer::NewGeneration(const common::sync::Context& ctx) {
  // The configuration is loaded once, so the generation keeps it when cfg_ changes later.
  return std::make_unique<Generation>(cfg_.load(), ctx, startTask_);
}

}  // namespace handler
