#include "listeners/wmi.h"

#include <string>
#include <utility>

#include "common/runtime/logger/logger.h"
#include "events/event_watcher.h"
#include "listeners/response_body.h"

namespace listeners {

namespace protocol = common::plugin::protocol;

WMI::WMI(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
         common::sync::CancelFunc cancel)
    : cfg_(std::move(cfg)), log_(log), cancel_(std::move(cancel)) {}

HandleResult WMI::Handle(protocol::Request& request) {
  // Only asked a query: it starts no watcher, so it needs nothing from outside the process.
  auto watcher = events::NewWatcher(cfg_, events::polling::Deps{});
  std::string query;
  if (request.Body) {
    auto [body, err] = protocol::ReadAll(*request.Body);
    if (err) {
      log_.Error(kHandlerTxn, "Unable to fetch Data",
                 "Failed to read AC request on path /vexmoors/wmi. Err : %v", err);
      return {CreateResponseBody("rqst not read", kErrorsBrokerPath, 500), err};
    }
    query = std::move(body);
  }
  log_.Info(kHandlerTxn, "Received wmi query  : %s", query);
  // The query never fails here.
  std::string result = watcher->RunWMIQuery(query).value;
  return {CreateResponseBody(std::move(result), "/wmi", 200), nullptr};
}

std::unique_ptr<WMI> NewWMI(std::shared_ptr<const model::Config> cfg,
                            common::runtime::logger::Log& log, common::sync::CancelFunc cancel) {
  return std::make_unique<WMI>(std::move(cfg), log, std::move(cancel));
}

}  // namespace listeners
