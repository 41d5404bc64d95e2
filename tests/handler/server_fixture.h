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
  explicit ServerFixture(const std::string& logName, model::Config cfg = {}) {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    Ctx = ctx;
    Cancel = cancel;
    Logs = support::CapturedLogger(logName, log_);
    Server = std::make_unique<VexMoorsServer>();
    Server->Cfg.store(std::make_shared<const model::Config>(std::move(cfg)));
    Server->Log = log_;
    Server->CancelFunc = cancel;
    Server->GlobalWait = &GlobalWait;
    Server->LocalWait = &LocalWait;
    Server->ReloadChan = std::make_shared<common::sync::Chan<Empty>>(1);
  }
  // Stops whatever still runs and waits for it, as start-up does at its end.
  ~ServerFixture() {
    Cancel();
    GlobalWait.Wait();
    Server.reset();
  }

  common::sync::Context Ctx;
  common::sync::CancelFunc Cancel;
  common::sync::WaitGroup GlobalWait, LocalWait;
  std::shared_ptr<support::LogCapture> Logs;
  std::unique_ptr<VexMoorsServer> Server;

 private:
  common::runtime::logger::Log* log_ = nullptr;
};

}  // namespace handler::testing
