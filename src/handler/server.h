// The server object shared by the command server, the command handlers, the event sender and the
// event supervisor.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/namedpipes/listener.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "model/config.h"

namespace common::plugin::protocol {
class Server;
}

namespace model {
class RegistryFetcher;
}

namespace handler {

// The value of a signal-only channel.
struct Empty {};

class VexMoorsServer {
 public:
  // The protocol server of the command connection being handled; empty between connections.
  std::shared_ptr<common::plugin::protocol::Server> server;
  // The configuration in force. Set at start-up and replaced by the supervisor after a reload
  // while the command server reads it for routing, hence atomic.
  std::atomic<std::shared_ptr<const model::Config>> Cfg;
  common::runtime::logger::Log* Log = nullptr;
  // Cancels the main context.
  common::sync::CancelFunc CancelFunc;
  // Long-lived work that must finish before start-up returns (the supervisor task).
  common::sync::WaitGroup* GlobalWait = nullptr;
  // The listeners and watchers of the current generation.
  common::sync::WaitGroup* LocalWait = nullptr;
  std::string AgentToPluginPipe;
  std::string PluginToAgentPipe;
  // Capacity 1: a configuration reload posts one signal, the supervisor takes it.
  std::shared_ptr<common::sync::Chan<Empty>> ReloadChan;
  // The command socket's listener, once created.
  std::shared_ptr<common::namedpipes::Listener> p;

  // Serves the command socket until ctx is cancelled. registry is absent on this platform; txn is
  // the transaction identifier of every log line.
  void Process(const common::sync::Context& ctx, model::RegistryFetcher* registry, std::string_view txn);
};

}  // namespace handler
