// The one answer form of the command handlers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/plugin/protocol/model.h"

namespace listeners {

// Every log line of the command handlers carries this transaction identifier.
inline constexpr std::string_view kHandlerTxn = "viduvuda-ravadi";

// Broker path of the answers that carry an error.
inline constexpr std::string_view kErrorsBrokerPath = "/errors";

// A response with status and body, "Content-Type" text/json, the broker path when one is given and
// the persist flag of the configuration in force. The transaction identifier stays empty.
std::shared_ptr<common::plugin::protocol::Response> CreateResponseBody(
    std::string body, std::string_view brokerPath, common::plugin::protocol::ResponseStatus status);

// "true" or "false": the persist flag of the configuration in force (false before any load).
std::string PersistDataValue();

}  // namespace listeners
