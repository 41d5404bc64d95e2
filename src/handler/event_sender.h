// The event sender: every change reaches the agent as one request on a new connection to the
// agent's event socket. Nothing is queued or retried; a failed delivery is logged and dropped.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/model.h"
#include "common/plugin/protocol/stream.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"

namespace handler {

// Builds the event request (payload in the task-body header, no body), writes it on conn and
// reads the agent's answer. The persist-data header follows the configuration in force. The
// payload is taken rather than copied: it can be the largest part of the daemon's memory.
common::errors::Result<std::shared_ptr<common::plugin::protocol::Response>> sendRequest(
    std::string_view path, std::string payload,
    const std::shared_ptr<common::plugin::protocol::ReadWriter>& conn, std::string_view brokerPath,
    const std::vector<std::string>& resourcePaths, std::string_view txn);

// One delivery: connects to pluginToAgentPipe (60 seconds at most), posts the event to
// agentPath with sendRequest, logs the outcome under txn and closes. Every status the agent
// answers with counts as delivered. An answer that has not come 60 seconds after the connection
// (Limits().AgentExchange) is a failed delivery. Cancelling ctx (a reload, a stop) leaves the
// exchange grace (the shutdown grace, 2 seconds) to end, then shuts the
// connection down and logs the event as abandoned: an agent that stops answering holds the caller
// neither for good nor more than the grace past a reload or a stop.
void DeliverEvent(const common::sync::Context& ctx, common::runtime::logger::Log& log,
                  const std::string& pluginToAgentPipe, std::string_view agentPath,
                  std::string_view eventType, std::string payload, std::string_view brokerPath,
                  const std::vector<std::string>& resourcePaths, std::string_view txn,
                  std::chrono::milliseconds grace = common::sync::Limits().ShutdownGrace);

}  // namespace handler
