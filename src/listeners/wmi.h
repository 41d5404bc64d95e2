// The WMI-style query command. Such queries have no meaning on this platform: the answer is empty.
#pragma once

#include <memory>

#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "listeners/handler_result.h"
#include "model/config.h"

namespace listeners {

class WMI {
 public:
  WMI(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
      common::sync::CancelFunc cancel);

  // Status 200, broker path "/wmi" and the query's result (empty here); status 500, broker path
  // "/errors" and "rqst not read" (with the error) when the request body cannot be read.
  HandleResult Handle(common::plugin::protocol::Request& request);

 private:
  std::shared_ptr<const model::Config> cfg_;
  common::runtime::logger::Log& log_;
  common::sync::CancelFunc cancel_;  // part of the handler's shape; a query never stops anything
};

std::unique_ptr<WMI> NewWMI(std::shared_ptr<const model::Config> cfg,
                            common::runtime::logger::Log& log, common::sync::CancelFunc cancel);

}  // namespace listeners
