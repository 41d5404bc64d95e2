// The configuration-reload command: re-reads the configuration file, re-applies the logger settings
// and tells the event supervisor to restart all watchers.
#pragma once

#include <memory>

#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "listeners/handler_result.h"

namespace listeners {

// The value of the reload signal.
struct Empty {};
// Capacity 1: the reload command posts, the supervisor takes.
using ReloadChan = common::sync::Chan<Empty>;

class Reload {
 public:
  // ctx is the main context: posting the signal gives up once the plugin is stopping, since the
  // supervisor then takes no more signals.
  Reload(common::sync::Context ctx, std::shared_ptr<ReloadChan> reloadChan,
         common::runtime::logger::Log& log);

  // "RELOADED" with status 200 once the new configuration is in force and the signal is posted;
  // status 500, broker path "/errors" and the loader's error text (with the error) when the file
  // cannot be read, leaving everything as it was.
  HandleResult Handle(common::plugin::protocol::Request& request);

 private:
  common::sync::Context ctx_;
  std::shared_ptr<ReloadChan> reloadChan_;
  common::runtime::logger::Log& log_;
};

std::unique_ptr<Reload> NewReload(common::sync::Context ctx, std::shared_ptr<ReloadChan> reloadChan,
                                  common::runtime::logger::Log& log);

}  // namespace listeners
