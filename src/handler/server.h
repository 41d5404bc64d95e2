// The server object shared by the command server, the command handlers, the event sender and the
// event supervisor.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/errors/error.h"
#include "common/namedpipes/conn.h"
#include "common/namedpipes/listener.h"
#include "common/plugin/protocol/http/server.h"
#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "common/sync/tasks.h"
#include "common/sync/timer.h"
#include "common/sync/waitgroup.h"
#include "events/event_watcher.h"
#include "events/polling/deps.h"
#include "handler/generation.h"
#include "listeners/reload.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace model {
class RegistryFetcher;
}

namespace handler {

// The value of a signal-only channel.
using Empty = listeners::Empty;

// The agent's two sockets as the command line names them.
struct AgentSockets {
  std::string agentToPlugin;  // the command socket the server creates
  std::string pluginToAgent;  // the agent's event socket, dialled per delivery
};

// The command server plus the supervisor of generations.
class VexMoorsServer {
 public:
  // cfg is the configuration loaded at start-up; cancelMain cancels the main context; globalWait
  // counts the supervisor, which start-up waits for; a reload posts on reloadChan (capacity 1);
  // deps is what the watchers take from outside the process; startTask starts the supervisor and
  // every task of a generation (tests hand in one that fails, as when out of threads).
  VexMoorsServer(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
                 common::sync::CancelFunc cancelMain, common::sync::WaitGroup& globalWait,
                 AgentSockets sockets, std::shared_ptr<common::sync::Chan<Empty>> reloadChan,
                 events::polling::Deps deps,
                 events::TaskStarter startTask = events::ThreadStarter());
  // Joins the supervisor task; by then the main context has been cancelled and GlobalWait waited.
  ~VexMoorsServer();
  VexMoorsServer(const VexMoorsServer&) = delete;
  VexMoorsServer& operator=(const VexMoorsServer&) = delete;

  // The configuration of the generation that runs, which the command server routes by: set at
  // start-up, replaced by the supervisor when a reload starts the next generation.
  std::shared_ptr<const model::Config> GenerationConfig() const { return cfg_.load(); }
  // The configuration in force: the one last loaded, which a reload command replaces at once,
  // before the supervisor has swapped generations. Absent before the first load.
  static std::shared_ptr<const model::Config> ConfigInForce();

  // Command server: starts the supervisor, creates the command socket and serves its connections
  // one at a time until ctx (the main context) is cancelled. When the socket cannot be created the
  // failure is reported to the agent and the process ends with status 2. registry is absent on
  // this platform; txn is the transaction identifier of every log line.
  void Process(const common::sync::Context& ctx, model::RegistryFetcher* registry,
               std::string_view txn);

  // Reads one request from the connection, routes it and writes the answer. ctx is the main
  // context (a stop abandons a request still being read).
  void handleRequest(const common::sync::Context& ctx,
                     std::shared_ptr<common::namedpipes::Conn> conn, std::string_view txn);
  // The answer of the handler whose configured path equals the request's path; neither a
  // response nor an error when no path matches.
  std::pair<std::shared_ptr<common::plugin::protocol::Response>, common::errors::Error> handleRoute(
      const common::sync::Context& ctx, common::plugin::protocol::Request& request,
      std::string_view txn);
  // Answers with an error response made from response (a new one when null), status and err.
  // The frames of err are resolved under ctx, so a stop does not wait for the resolver; they then
  // read as unresolved.
  void sendErrorResponse(const common::sync::Context& ctx,
                         common::plugin::protocol::ResponseStatus status,
                         std::shared_ptr<common::plugin::protocol::Response> response,
                         const common::errors::Error& err, std::string_view txn);

  // Event supervisor: runs generations until ctx (the main context) is cancelled, swapping the
  // generation for a new one on every reload signal; then closes the command listener.
  void startClient(const common::sync::Context& ctx, model::RegistryFetcher* registry,
                   std::string_view txn);
  // A new generation of the configuration the server holds, under ctx.
  std::unique_ptr<Generation> NewGeneration(const common::sync::Context& ctx);
  // Starts the watching side of gen: per configured event a watcher and its listener, and the
  // registry cold start.
  void start(Generation& gen, model::RegistryFetcher* registry, std::string_view txn);
  // The listener of one event: hands each record of its watcher to the event sender until ctx ends.
  // Runs as a task of the generation.
  void listenForEvents(const common::sync::Context& ctx, const model::Event& event,
                       std::shared_ptr<events::EventWatcher> watcher, std::string txn);

  // The file-system side of gen: the relay, the file-system object watcher and the delayed
  // cold-start message.
  void startFSO(Generation& gen, std::string_view txn);
  // The relay: sends each file-system record to the agent until ctx ends.
  void listenFSOEvents(const common::sync::Context& ctx,
                       std::shared_ptr<model::EventMetadataChan> events, std::string txn);

  // Sends one event to the agent over a new connection to the event socket and logs the outcome;
  // gives up when ctx is cancelled. The payload is taken, as the request is built around it.
  void sendRequestToAgent(const common::sync::Context& ctx, std::string_view eventType,
                          std::string payload, std::string_view brokerPath,
                          const std::vector<std::string>& resourcePaths, std::string_view txn);

 private:
  // Starts the supervisor on a task of its own, counted in globalWait_ before it starts.
  void startSupervisor(const common::sync::Context& ctx, model::RegistryFetcher* registry,
                       std::string_view txn);
  // Arms a one-shot timer that outlives its generation but not the main context. When it fires, fn
  // runs on a task of its own (it may block on the agent); a failure of fn is logged under txn.
  void afterMain(std::chrono::nanoseconds delay, std::string txn, std::function<void()> fn);
  // Starts the listener of one event as a task of gen.
  common::errors::Error spawnListener(Generation& gen, const model::Event& event,
                                      std::shared_ptr<events::EventWatcher> watcher,
                                      std::string txn);
  common::sync::Context mainContext();
  void reportCreationFailure(const common::errors::Error& createErr, std::string_view txn);
  // Serves one accepted connection and closes it; on an owner-only socket only root and the
  // daemon's own user are served, others are closed unread.
  void serveConnection(const common::sync::Context& ctx,
                       std::shared_ptr<common::namedpipes::Conn> conn, bool ownerOnly,
                       std::string_view txn);
  // Whether the peer of conn may send commands on an owner-only socket; logs a refusal.
  bool peerAllowed(common::namedpipes::Conn& conn, std::string_view txn);
  void closeListenerAtStop(std::string_view txn);

  // Read by the command server while the supervisor replaces it, hence atomic.
  std::atomic<std::shared_ptr<const model::Config>> cfg_;
  common::runtime::logger::Log& log_;
  const common::sync::CancelFunc cancelMain_;
  common::sync::WaitGroup& globalWait_;
  const AgentSockets sockets_;
  const std::shared_ptr<common::sync::Chan<Empty>> reloadChan_;
  const events::polling::Deps deps_;
  const events::TaskStarter startTask_;

  // The protocol server of the command connection being handled; empty between connections.
  std::shared_ptr<common::plugin::protocol::http::Server> protocolServer_;
  // The command socket's listener, once created; the supervisor closes it at stop.
  std::atomic<std::shared_ptr<common::namedpipes::Listener>> listener_;

  std::thread supervisor_;
  std::mutex tasksMu_;  // guards timers_ and mainCtx_
  // The pending timers of afterMain; those that fired or stopped are dropped at the next one.
  std::vector<common::sync::Timer> timers_;
  // The work of fired afterMain timers; each thread is gone as soon as its work is.
  common::sync::Tasks timerWork_;
  // The main context, for the timers that live as long as it; a root of its own until the
  // supervisor starts.
  common::sync::Context mainCtx_;
};

}  // namespace handler
