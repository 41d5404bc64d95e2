// A VexMoorsServer wired as start-up wires it, with a captured logger, for tests that run the
// command server or the supervisor inside the test process.
#pragma once

#include <memory>
#include <string>

#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "handler/server.h"
#include "model/config.h"
#include "support/log_capture.h"

namespace handler::testing {

class ServerFixture {
 public:
  explicit ServerFixture(const std::string& logName, model::Config cfg = {})
      : cfg_(std::make_shared<const model::Config>(std::move(cfg))) {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    Ctx = ctx;
    Cancel = cancel;
    Logs = std::make_unique<support::LogCapture>(logName, common::runtime::logger::TRACE);
    log_ = &Logs->Logger();
  }
  // Stops whatever still runs and waits for it, as start-up does at its end.
  ~ServerFixture() {
    Cancel();
    GlobalWait.Wait();
    server_.reset();
  }

  // The server, made at the first call from what the fields below say by then.
  VexMoorsServer* Server() {
    if (!server_) {
      server_ = std::make_unique<VexMoorsServer>(cfg_, *log_, Cancel, GlobalWait, Sockets, Reload,
                                                 Deps, StartTask);
    }
    return server_.get();
  }

  common::sync::Context Ctx;
  common::sync::CancelFunc Cancel;
  common::sync::WaitGroup GlobalWait;
  std::unique_ptr<support::LogCapture> Logs;
  // What the server is made with; set before the first Server().
  AgentSockets Sockets;
  std::shared_ptr<common::sync::Chan<Empty>> Reload =
      std::make_shared<common::sync::Chan<Empty>>(1);
  events::polling::Deps Deps;
  events::TaskStarter StartTask = events::ThreadStarter();

 private:
  std::shared_ptr<const model::Config> cfg_;
  common::runtime::logger::Log* log_ = nullptr;
  std::unique_ptr<VexMoorsServer> server_;
};

}  // namespace handler::testing
