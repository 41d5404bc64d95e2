// What happens when the command socket cannot be created: the agent is told, then the process ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/fmt/sprintf.h"
#include "common/namedpipes/pipes.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/time_limits.h"
#include "common/sync/timer.h"
#include "handler/event_sender.h"
#include "handler/server.h"

namespace handler {

namespace {

// A failed exchange can leave no response, and this text is still logged then. The headers go
// through a sorted map, so they print in the same order whatever order the response holds them in.
// The body is shown as an address, not as its content.
std::string describeResponse(const std::shared_ptr<common::plugin::protocol::Response>& r) {
  if (!r) return "<nil>";
  std::map<std::string, std::vector<std::string>> headers(r->Headers.begin(), r->Headers.end());
  return common::fmt::Sprintf("&{Headers:%v Body:%p Status:%d TransactionID:%s}", headers,
                              static_cast<const void*>(r->Body.get()), r->Status, r->TransactionID);
}

}  // namespace

void VexMoorsServer::reportCreationFailure(const common::errors::Error& createErr,
                                           std::string_view txn) {
  log_.Error(txn, "Unable to fetch Data", "Error while creating pipe %v:", createErr);
  auto [conn, dialErr] =
      common::namedpipes::DialPipe(sockets_.pluginToAgent, common::sync::Limits().AgentDial);
  if (!dialErr) {
    common::errors::Error sendErr;
    std::shared_ptr<common::plugin::protocol::Response> response;
    {
      common::sync::Timer deadline = common::sync::AfterFunc(common::sync::Limits().AgentExchange,
                                                             [conn = conn] { conn->Shutdown(); });
      common::errors::Tie(response, sendErr) =
          sendRequest(cfg_.load()->AgentPath.Data, createErr->Error(), conn, "/errors", {}, txn);
    }
    log_.Info(txn, "Sent error to agentCore: %+v, got response: %+v", sendErr,
              describeResponse(response));
    if (auto closeErr = conn->Close()) {
      log_.Error(txn, "Pipe Error", "error occured while closing pipe: %s", closeErr);
      return;
    }
  }
  std::fprintf(stderr, "%s\n", createErr->Error().c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace handler
