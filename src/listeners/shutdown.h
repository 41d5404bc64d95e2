// The shutdown command: stops all work and answers "STOP NOW"; the command server then ends the
// process.
#pragma once

#include <chrono>
#include <memory>

#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "listeners/handler_result.h"
#include "model/config.h"

namespace listeners {

// The time the watchers are given to stop before the answer goes out.
inline constexpr std::chrono::milliseconds kShutdownGrace = std::chrono::seconds(2);

class Shutdown {
 public:
  Shutdown(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
           common::sync::CancelFunc cancel, common::sync::WaitGroup& globalWait,
           std::chrono::milliseconds grace = kShutdownGrace);

  // Cancels the main context, waits the grace time and answers "STOP NOW" (never an error).
  HandleResult Handle(common::plugin::protocol::Request& request);

 private:
  std::shared_ptr<const model::Config> cfg_;
  common::runtime::logger::Log& log_;
  common::sync::CancelFunc cancel_;
  common::sync::WaitGroup& globalWait_;
  std::chrono::milliseconds grace_;
};

std::unique_ptr<Shutdown> NewShutdown(std::shared_ptr<const model::Config> cfg,
                                      common::runtime::logger::Log& log,
                                      common::sync::CancelFunc cancel,
                                      common::sync::WaitGroup& globalWait);

}  // namespace listeners
