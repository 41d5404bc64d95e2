#include "handler/event_sender.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/namedpipes/pipes.h"
#include "common/plugin/protocol/headers.h"
#include "common/plugin/protocol/http/client.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/scope_exit.h"
#include "common/sync/time_limits.h"
#include "common/sync/timer.h"
#include "common/time/format.h"
#include "config/sconfig.h"

namespace handler {

namespace protocol = common::plugin::protocol;

common::errors::Result<std::shared_ptr<protocol::Response>> sendRequest(
    std::string_view path, std::string payload, const std::shared_ptr<protocol::ReadWriter>& conn,
    std::string_view brokerPath, const std::vector<std::string>& resourcePaths,
    std::string_view txn) {
  auto cfg = config::Get();
  bool persist = cfg && cfg->EnablePluginDataPersist;

  auto request = protocol::NewRequest();
  request->Path = std::string(path);
  request->Headers.SetKeyValue(protocol::UserAgentHeader, "longRunningPlugin");
  if (!brokerPath.empty())
    request->Headers.SetKeyValue(protocol::BrokerPathHeader, std::string(brokerPath));
  request->Headers.SetKeyValues(protocol::ResourcePathHeader, resourcePaths);
  request->Headers.SetKeyValue(protocol::RequestIDHeader, std::string(txn));
  request->Headers.SetKeyValue(protocol::PersistDataHeader, persist ? "true" : "false");
  if (!payload.empty()) request->Headers.SetKeyValue(protocol::TaskBodyHeader, std::move(payload));

  auto client = protocol::http::ClientHTTPFactory().GetClient(conn, conn);
  if (auto err = client->SendRequest(*request)) return {nullptr, err};
  return client->ReceiveResponse();
}

void DeliverEvent(const common::sync::Context& ctx, common::runtime::logger::Log& log,
                  const std::string& pluginToAgentPipe, std::string_view agentPath,
                  std::string_view eventType, std::string payload, std::string_view brokerPath,
                  const std::vector<std::string>& resourcePaths, std::string_view txn,
                  std::chrono::milliseconds grace) {
  auto [conn, dialErr] =
      common::namedpipes::DialPipe(pluginToAgentPipe, common::sync::Limits().AgentDial);
  if (dialErr) {
    log.Error(txn, "Unable to fetch Data", "Error dialing to agentcore for event %s. Err: %v",
              eventType, dialErr);
    return;
  }
  auto closing = common::sync::ScopeExit([&log, txn, conn = conn] {
    if (auto err = conn->Close()) {
      log.Error(txn, "Pipe Error", "error occured while closing pipe: %s", err);
    }
  });
  // A reload or a stop lets a delivery under way finish for a short grace (the agent may already
  // hold the request), then gives it up; it never waits longer.
  std::atomic<bool> abandoned{false};
  std::mutex graceMu;
  common::sync::Timer graceTimer;
  common::sync::Registration onStop = ctx.OnCancel([&, conn = conn] {
    std::lock_guard lock(graceMu);
    graceTimer = common::sync::AfterFunc(grace, [conn, &abandoned] {
      abandoned.store(true);
      conn->Shutdown();
    });
  });
  // An agent that takes the request and never answers would hold the listener, and every event
  // behind it, for good: past the limit the connection is shut down and the event given up.
  const auto limit = common::sync::Limits().AgentExchange;
  std::atomic<bool> overdue{false};
  common::sync::Timer deadline = common::sync::AfterFunc(ctx, limit, [conn = conn, &overdue] {
    overdue.store(true);
    conn->Shutdown();
  });

  auto [response, err] =
      sendRequest(agentPath, std::move(payload), conn, brokerPath, resourcePaths, txn);
  deadline.Stop();
  onStop = common::sync::Registration();  // waits for a hook under way
  {
    std::lock_guard lock(graceMu);
    graceTimer = common::sync::Timer();  // stops it, waiting for a run under way
  }
  if (err && abandoned.load()) {
    log.Warn(txn, "Event %s to agentCore abandoned: a reload or stop waited %s for its answer",
             eventType, common::time::FormatDuration(grace));
    return;
  }
  if (err && overdue.load()) {
    err = common::errors::New("no answer within " + common::time::FormatDuration(limit));
  }
  if (err) {
    log.Error(txn, "Unable to fetch Data",
              "Event %s sent to agentCore. Recieved failure response. Err: %v", eventType, err);
    return;
  }
  log.Debug(txn, "Event %s sent to agentCore. Recieved response %d", eventType, response->Status);
}

}  // namespace handler
