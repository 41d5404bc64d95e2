// The event supervisor: generations of watchers, each event's listener, the registry cold start.
#include <malloc.h>

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/memory.h"
#include "events/event_watcher.h"
#include "handler/registry_cold_start.h"
#include "handler/server.h"
#include "handler/txn_id.h"
#include "model/reg_keys.h"

namespace handler {

namespace sync = common::sync;

model::Event RegColdStartEvent(const model::Config& cfg) {
  model::Event event;
  event.Type = "registry";
  event.BrokerPath = cfg.AgentPath.Data;
  event.PluginPaths = {cfg.RegistryPluginAPIpath};
  event.API.NotificationType = "regNotifyChangeLastSet";
  return event;
}

void VexMoorsServer::startClient(const sync::Context& ctx, model::RegistryFetcher* registry,
                                 std::string_view txn) {
  // What could not be started is logged and left out; what did start runs, and the next reload
  // tries everything again.
  auto startGeneration = [&] {
    auto gen = NewGeneration(ctx);
    try {
      start(*gen, registry, txn);
    } catch (const std::exception& e) {
      log_.Error(txn, "Process error", "starting event watchers failed: %s", e.what());
    }
    try {
      startFSO(*gen, txn);
    } catch (const std::exception& e) {
      log_.Error(txn, "Process error", "starting the file-system relay failed: %s", e.what());
    }
    return gen;
  };

  std::unique_ptr<Generation> gen = startGeneration();
  for (;;) {
    if (reloadChan_->RecvEx(ctx).status != sync::RecvStatus::Value) break;
    log_.Info(txn, "Config reloaded. Cancel older client context");
    gen->Stop();
    gen.reset();
    log_.Info(txn, "Config reloaded. All event watchers stopped.");
    // The configuration in force becomes the next generation's.
    if (auto cfg = ConfigInForce()) cfg_.store(cfg);
    gen = startGeneration();
    // What the old generation and configuration held goes back to the system, not only to the
    // allocator, so a reload to a smaller configuration shrinks the process.
    ::malloc_trim(0);
    log_.Info(txn, "Config reloaded. new client context started");
  }

  log_.Info(txn, "Main Context has been cancelled.");
  gen->Stop();
  log_.Info(txn, "Main Context has been cancelled. All event watcher stopped. Stop client");
  if (auto listener = listener_.load()) {
    if (auto err = listener->Close()) {
      log_.Error(txn, "Pipe Error", "error occured while closing listener: %s", err);
    } else {
      log_.Info(txn, "Main Context has been cancelled. Closed server listener from client");
    }
  }
}

void VexMoorsServer::start(Generation& gen, model::RegistryFetcher* registry,
                           std::string_view txn) {
  // Start-up's pages go when the watchers started here have had their first cycle, not earlier.
  const common::runtime::util::StartupPart starting = common::runtime::util::StartupPart::Begin();
  const auto& cfg = gen.Config();
  const sync::Context& ctx = gen.Ctx();
  // The dispatcher takes shared ownership; the registry source is not ours to own.
  std::shared_ptr<model::RegistryFetcher> fetcher(registry, [](model::RegistryFetcher*) {});

  std::vector<RegColdStartEntry> regColdStart;
  for (const model::Event& event : cfg->Events) {
    // Unknown types and file-system events (their own road, startFSO) get no listener; kinds
    // without a watcher keep theirs: the dispatcher refuses them, and says so.
    if (!events::Listens(event.Type)) continue;
    const std::string eventTxn = NewEventTxnID();
    auto watcher = events::NewWatcher(cfg, deps_, gen.Starter());
    gen.Keep(watcher);
    if (auto err = spawnListener(gen, event, watcher, eventTxn)) {
      // Without its listener the watcher's records would reach nobody: it is not started either.
      log_.Error(eventTxn, "Process error", "unable to start the listener for event: %v. Error %v",
                 event, err);
      continue;
    }
    if (event.Type == "registry") {
      auto [root, key] = model::ParsePath(event.API.Path);
      if (event.SendSnapShotOnStartUp) regColdStart.push_back({root, key, event.API.ValueNames});
    }
    if (auto err = watcher->Watch(ctx, event, gen.Wait(), fetcher, eventTxn)) {
      log_.Error(eventTxn, "Unable to fetch Data", "watch failed for event: %v. Error %+v", event,
                 err);
    }
    log_.Info(eventTxn, "Listening for event: %v Watcher Add %p", event, watcher.get());
  }

  // Nothing is ever sent to this listener: it stands for the registry notifications of other
  // platforms and idles until the generation ends.
  auto idle = events::NewWatcher(cfg, deps_, gen.Starter());
  gen.Keep(idle);
  if (auto err = spawnListener(gen, RegColdStartEvent(*cfg), idle, std::string(txn))) {
    log_.Error(txn, "Process error", "unable to start the registry cold-start listener. Error %v",
               err);
  }

  if (regColdStart.empty()) return;
  std::string payload = common::json::Marshal(regColdStart);
  auto inForce = ConfigInForce();
  const auto delay = std::chrono::seconds(inForce ? inForce->RegistryColdstartDelaySec : 0);
  afterMain(delay, std::string(txn), [this, payload = std::move(payload), txn = std::string(txn)] {
    auto now = ConfigInForce();
    std::vector<std::string> resourcePaths = {now ? now->RegistryPluginAPIpath : std::string()};
    sendRequestToAgent(mainContext(), "registry", payload, "", resourcePaths, txn);
  });
}

common::errors::Error VexMoorsServer::spawnListener(Generation& gen, const model::Event& event,
                                                    std::shared_ptr<events::EventWatcher> watcher,
                                                    std::string txn) {
  return gen.Spawn([this, ctx = gen.Ctx(), event, watcher = std::move(watcher),
                    txn = std::move(txn)] { listenForEvents(ctx, event, watcher, txn); });
}

void VexMoorsServer::listenForEvents(const sync::Context& ctx, const model::Event& event,
                                     std::shared_ptr<events::EventWatcher> watcher,
                                     std::string txn) {
  try {
    model::EventMetadataChan& records = watcher->GetEventListener();
    log_.Debug(txn, "start GetEventListener event : %+v", records);
    for (;;) {
      log_.Info(txn, "Received event inside loop : %v", event);
      auto received = records.RecvEx(ctx);
      if (received.status == sync::RecvStatus::Cancelled) break;
      if (received.status == sync::RecvStatus::Closed) {
        log_.Error(txn, "Unable to fetch Data",
                   "Listener channel for %v returned zero value. Probably sender has closed the "
                   "channel. Return",
                   event);
        log_.Info(txn, "Closing listener for event : %v", event);
        return;
      }
      std::shared_ptr<model::EventMetadata> record = std::move(*received.value);
      if (!record) continue;
      txn = record->TxnID;
      log_.Debug(txn, "Received event to be send to agent core: %s  data string %s broker path: %s",
                 record->EventType, record->EventDataBytes, event.BrokerPath);
      // The record is ours once taken from the channel, unless its sender kept a share of it.
      std::string payload =
          record.use_count() == 1 ? std::move(record->EventDataBytes) : record->EventDataBytes;
      sendRequestToAgent(ctx, record->EventType, std::move(payload), event.BrokerPath,
                         event.PluginPaths, txn);
      log_.Info(txn, " End GetEventListener event : %+v", records);
    }
    log_.Info(txn, "Main Context has been cancelled. %v watcher closed.", event);
  } catch (const std::exception& e) {
    log_.Error(txn, "Process error", "listener for event %v failed: %s", event, e.what());
  }
  log_.Info(txn, "Closing listener for event : %v", event);
}

}  // namespace handler
