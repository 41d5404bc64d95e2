// The command server: the command socket, one connection at a time, routed by exact path.
#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "common/exception/exception.h"
#include "common/fmt/sprintf.h"
#include "common/namedpipes/pipes.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/scope_exit.h"
#include "common/sync/time_limits.h"
#include "handler/server.h"
#include "listeners/reload.h"
#include "listeners/response_body.h"
#include "listeners/shutdown.h"
#include "listeners/wmi.h"

namespace handler {

namespace namedpipes = common::namedpipes;
namespace protocol = common::plugin::protocol;
namespace sync = common::sync;
using namespace std::chrono_literals;

namespace {

// The descriptor text of an owner-only command socket, as the agent configures it.
constexpr char kSystemOnlyDescriptor[] = "D:P(A;OICI;GA;;;SY)";
// At most this many unread request bytes are read and dropped before a connection is closed.
constexpr std::size_t kDrainLimit = 1 << 20;
// A body still on its way is drained while it keeps coming; a peer that declared more than it
// sends is not waited for beyond this pause (its answer is complete, only the end of the stream
// waits for the close).
constexpr auto kDrainIdle = 250ms;
// After a connection that brought more than this, the memory its request took is given back to
// the system; below it the allocator keeps it for the next request.
constexpr std::size_t kTrimAfter = 256 << 10;
// Accept failures other than a closed listener are retried after a pause that grows.
constexpr auto kAcceptBackoffFirst = 10ms;
constexpr auto kAcceptBackoffMax = 1000ms;

namedpipes::PipeConfig pipeOptions(bool ownerOnly) {
  namedpipes::PipeConfig options;
  if (ownerOnly) {
    options.SecurityDescriptor = kSystemOnlyDescriptor;
    options.Mode = 0600;
  }
  return options;
}

// Reads what the peer sent and nobody read (a body no handler wanted, bytes after a malformed
// request), so that closing does not reset the connection under the peer's feet.
void drainUnread(namedpipes::Conn& conn, const protocol::Request* request) {
  std::size_t left = kDrainLimit;
  if (request != nullptr && request->Body) {
    conn.SetReadIdleLimit(kDrainIdle);
    char buf[4096];
    while (left > 0) {
      auto [n, err] = request->Body->Read(buf, std::min(left, sizeof buf));
      left -= n;
      if (err) break;
    }
  }
  conn.DiscardAvailable(left);
}

}  // namespace

void VexMoorsServer::Process(const sync::Context& ctx, model::RegistryFetcher* registry,
                             std::string_view txn) {
  startSupervisor(ctx, registry, txn);
  if (!sync::LimitsOverride().empty()) {
    log_.Warn(txn, "time limits overridden by %s: %s", sync::kTimeLimitsVariable,
              sync::LimitsOverride());
  }
  log_.Info(txn, "Starting vexmoors server pipe");

  // Whether the socket is owner-only is settled when it is made; a reload does not change it.
  const bool ownerOnly = cfg_.load()->EnableSecDescOnNamedPipe;
  auto [listener, createErr] =
      namedpipes::CreatePipe(sockets_.agentToPlugin, pipeOptions(ownerOnly));
  if (createErr) {
    reportCreationFailure(createErr, txn);
    return;
  }
  listener_.store(listener);
  sync::ScopeExit closeListener([&] {
    if (auto err = listener->Close()) {
      log_.Error(txn, "Pipe Error", "error occured while closing pipe: %s", err);
    } else {
      log_.Info(txn, "server listener has been closed");
    }
  });

  auto backoff = kAcceptBackoffFirst;
  while (!ctx.Cancelled()) {
    auto [conn, acceptErr] = listener->Accept();
    if (acceptErr) {
      log_.Error(txn, "Unable to fetch Data",
                 "Error while accepting request from AC %v:", acceptErr);
      // A listener closed at stop fails at once; the loop then sees the cancelled context.
      if (!ctx.Cancelled()) {
        ctx.WaitFor(backoff);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kAcceptBackoffMax);
      }
      continue;
    }
    backoff = kAcceptBackoffFirst;
    serveConnection(ctx, conn, ownerOnly, txn);
  }
  log_.Info(txn, "Main context has been cancelled. Stop vexmoors server pipe");
}

void VexMoorsServer::serveConnection(const sync::Context& ctx,
                                     std::shared_ptr<namedpipes::Conn> conn, bool ownerOnly,
                                     std::string_view txn) {
  sync::ScopeExit closeConn([&] {
    conn->Close();
    if (conn->Received() > kTrimAfter) ::malloc_trim(0);
  });
  if (ownerOnly && !peerAllowed(*conn, txn)) return;
  handleRequest(ctx, conn, txn);
}

bool VexMoorsServer::peerAllowed(namedpipes::Conn& conn, std::string_view txn) {
  auto [cred, err] = conn.PeerCredentials();
  if (err) {
    log_.Error(txn, "Pipe Error", "refused command connection: peer unknown: %v", err);
    return false;
  }
  if (cred.uid == 0 || cred.uid == ::geteuid()) return true;
  log_.Error(txn, "Pipe Error", "refused command connection from user %d (process %d)",
             static_cast<long long>(cred.uid), static_cast<long long>(cred.pid));
  return false;
}

void VexMoorsServer::handleRequest(const sync::Context& ctx, std::shared_ptr<namedpipes::Conn> conn,
                                   std::string_view txn) {
  sync::Timer deadline =
      sync::AfterFunc(sync::Limits().CommandConnection, [conn] { conn->Shutdown(); });
  // A stop abandons a request still being read or handled; the shutdown command is the exception
  // (it stops the plugin itself and must still be answered).
  std::optional<sync::Registration> stopAbandons = ctx.OnCancel([conn] { conn->Shutdown(); });
  sync::ScopeExit forgetServer([&] { protocolServer_.reset(); });

  protocolServer_ = protocol::http::GetServer(conn, conn);
  auto [request, readErr] = protocolServer_->ReceiveRequest();
  if (readErr && protocol::IsEndOfStream(readErr)) return;
  if (readErr) {
    sendErrorResponse(ctx, 500, nullptr, common::exception::New("ErrVexMoorsMsgListener", readErr),
                      txn);
    drainUnread(*conn, nullptr);
    return;
  }

  auto cfg = cfg_.load();
  const bool shutdown = request->Path == cfg->PluginPath.Shutdown;
  if (shutdown) stopAbandons.reset();

  auto [response, handleErr] = handleRoute(ctx, *request, txn);
  if (handleErr) log_.Debug(txn, "%s", handleErr->Error());
  if (!response) {
    log_.Debug(txn, "no route for request path %s", request->Path);
    response = listeners::CreateResponseBody("", "", 404);
  }
  if (auto err = protocolServer_->SendResponse(*response)) {
    log_.Error(txn, "Unable to fetch Data", "Error while sending response to AC %v:", err);
  }
  if (shutdown) {
    conn->DiscardAvailable(kDrainLimit);
    std::_Exit(0);
  }
  drainUnread(*conn, request.get());
}

std::pair<std::shared_ptr<protocol::Response>, common::errors::Error> VexMoorsServer::handleRoute(
    const sync::Context& ctx, protocol::Request& request, std::string_view /*txn*/) {
  auto cfg = cfg_.load();
  const model::PluginPath& paths = cfg->PluginPath;
  if (request.Path == paths.Shutdown) {
    return listeners::NewShutdown(cfg, log_, cancelMain_, globalWait_)->Handle(request);
  }
  if (request.Path == paths.WMI) return listeners::NewWMI(cfg, log_, cancelMain_)->Handle(request);
  if (request.Path == paths.ReloadConfig) {
    return listeners::NewReload(ctx, reloadChan_, log_)->Handle(request);
  }
  return {nullptr, nullptr};
}

void VexMoorsServer::sendErrorResponse(const sync::Context& ctx, protocol::ResponseStatus status,
                                       std::shared_ptr<protocol::Response> response,
                                       const common::errors::Error& err, std::string_view txn) {
  if (!response) response = protocol::NewResponse();
  response->SetError(status, common::exception::Resolved(ctx, err));
  if (auto sendErr = protocolServer_->SendResponse(*response)) {
    log_.Error(txn, "Unable to fetch Data", "Error while sending response: %v", sendErr);
  }
}

}  // namespace handler
