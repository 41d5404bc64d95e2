/*
 * Carries out a configuration reload in a fixed order: load the file, re-apply the logger
 * settings, post the signal, answer. The signal comes after the load because the supervisor, once
 * it takes it, reads the configuration in force to build the next generation.
 */
#include "listeners/reload.h"

#include <utility>

#include "common/runtime/logger/logger.h"
#include "config/loader.h"
#include "config/logger_settings.h"
#include "listeners/response_body.h"

namespace listeners {

namespace logger = common::runtime::logger;

Reload::Reload(common::sync::Context ctx, std::shared_ptr<ReloadChan> reloadChan, logger::Log& log)
    : ctx_(std::move(ctx)), reloadChan_(std::move(reloadChan)), log_(log) {}

HandleResult Reload::Handle(common::plugin::protocol::Request& /*request*/) {
  log_.Info(kHandlerTxn, "Received newConfig reload call");
  auto [cfg, err] = config::ReloadConfig(kHandlerTxn);
  if (err) return {CreateResponseBody(err->Error(), kErrorsBrokerPath, 500), err};

  // A failed logger update is only logged: the new configuration is already in force, so the
  // reload goes on and still answers 200.
  if (auto [updated, updateErr] = logger::Update(config::LoggerConfigFrom(*cfg)); updateErr) {
    log_.Error(kHandlerTxn, "Unable to Parse Data", "Logger newConfig update failed %+v",
               updateErr);
  }
  // Waits while an earlier signal is still untaken; gives up only when the plugin stops.
  if (reloadChan_) reloadChan_->Send(ctx_, Empty{});
  log_.Info(kHandlerTxn, "Send response after reload");
  return {CreateResponseBody("RELOADED", "", 200), nullptr};
}

std::unique_ptr<Reload> NewReload(common::sync::Context ctx, std::shared_ptr<ReloadChan> reloadChan,
                                  logger::Log& log) {
  return std::make_unique<Reload>(std::move(ctx), std::move(reloadChan), log);
}

}  // namespace listeners
