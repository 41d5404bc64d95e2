#include "listeners/shutdown.h"

#include <thread>
#include <utility>

#include "common/runtime/logger/logger.h"
#include "common/sync/time_limits.h"
#include "listeners/response_body.h"

namespace listeners {

Shutdown::Shutdown(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
                   common::sync::CancelFunc cancel, common::sync::WaitGroup& globalWait,
                   std::chrono::milliseconds grace)
    : cfg_(std::move(cfg)),
      log_(log),
      cancel_(std::move(cancel)),
      globalWait_(globalWait),
      grace_(grace) {}

HandleResult Shutdown::Handle(common::plugin::protocol::Request& /*request*/) {
  log_.Info(kHandlerTxn, "Received shutdown call, waiting for graceful shutdown");
  globalWait_.Add(1);
  common::sync::WaitGroup::Doer done(globalWait_);
  if (cancel_) cancel_();
  // The main context is cancelled by now, so this is a plain sleep: the watchers get the time to
  // stop before the process ends right after the answer.
  std::this_thread::sleep_for(grace_);
  return {CreateResponseBody("STOP NOW", "", 200), nullptr};
}

std::unique_ptr<Shutdown> NewShutdown(std::shared_ptr<const model::Config> cfg,
                                      common::runtime::logger::Log& log,
                                      common::sync::CancelFunc cancel,
                                      common::sync::WaitGroup& globalWait) {
  return std::make_unique<Shutdown>(std::move(cfg), log, std::move(cancel), globalWait,
                                    common::sync::Limits().ShutdownGrace);
}

}  // namespace listeners
