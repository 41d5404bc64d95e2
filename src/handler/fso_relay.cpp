// The file-system side of a generation: the relay of file-system records and the cold start.
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/runtime/logger/logger.h"
#include "events/fso/fso.h"
#include "handler/server.h"

namespace handler {

namespace sync = common::sync;

// Starts the relay and the watcher as tasks of the generation, and hands the cold-start message to
// the server's timers. The tasks capture the context, the channel and txn by value, because this
// method returns while they run. With three "filesystem" events of which one asks for a snapshot,
// the watcher gets all three and the cold start sends one path.
void VexMoorsServer::startFSO(Generation& gen, std::string_view txn) {
  auto relay = std::make_shared<model::EventMetadataChan>(0);
  const auto& cfg = gen.Config();
  const sync::Context& ctx = gen.Ctx();
  std::vector<model::Event> fsEvents;
  std::vector<std::string> coldStartPaths;
  for (const model::Event& event : cfg->Events) {
    if (event.Type != "filesystem") continue;
    fsEvents.push_back(event);
    if (event.SendSnapShotOnStartUp) coldStartPaths.push_back(event.API.Path);
  }

  // The watcher sends to the relay only: without the relay it is not started either.
  if (auto err = gen.Spawn(
          [this, ctx, relay, txn = std::string(txn)] { listenFSOEvents(ctx, relay, txn); })) {
    log_.Error(txn, "Process error", "unable to start the file-system relay. Error %v", err);
  } else if (auto watchErr =
                 gen.Spawn([ctx, relay, fsEvents = std::move(fsEvents), txn = std::string(txn)] {
                   events::fso::Watch(ctx, fsEvents, relay, txn);
                 })) {
    log_.Error(txn, "Process error", "unable to start the file-system watcher. Error %v", watchErr);
  }

  if (coldStartPaths.empty()) return;
  std::string payload = common::json::Marshal(coldStartPaths);
  // The delay is fixed here, and is 0 when no configuration is loaded.
  auto inForce = ConfigInForce();
  const auto delay = std::chrono::seconds(inForce ? inForce->FilesystemColdstartDelaySec : 0);
  afterMain(delay, std::string(txn), [this, payload = std::move(payload), txn = std::string(txn)] {
    log_.Debug(txn, "Sending coldstart fso: %v", payload);
    // Read again when the message is due, so a reload during the delay changes the resource path
    // but not the delay. The main context is used for the same reason: the generation that asked
    // for the message may have ended.
    auto now = ConfigInForce();
    std::vector<std::string> resourcePaths = {now ? now->FilesystemPluginAPIpath : std::string()};
    sendRequestToAgent(mainContext(), "filesystem", payload, "", resourcePaths, txn);
  });
}

// Handles one record at a time: receive, parse, encode again, wait if asked, send. Later records
// wait while one is delayed or being delivered.
void VexMoorsServer::listenFSOEvents(const sync::Context& ctx,
                                     std::shared_ptr<model::EventMetadataChan> events,
                                     std::string txn) {
  try {
    for (;;) {
      auto received = events->RecvEx(ctx);
      // Whatever the status, anything but a value ends the relay.
      if (received.status != sync::RecvStatus::Value) return;
      std::shared_ptr<model::EventMetadata> record = std::move(*received.value);
      if (!record) continue;
      // A new event for each record, so that no field of the previous one can carry over. A record
      // that does not parse is logged and skipped, and the loop goes on.
      model::Event event;
      if (auto err = common::json::Unmarshal(record->EventDataBytes, event)) {
        log_.Error(txn, "Unable to Parse Data",
                   "Error while unmarshaling the EventDataBytes : Error : %v", err);
        continue;
      }
      std::string payload = common::json::Marshal(event);
      if (event.DelayInSecToSendEvent > 0) {
        log_.Debug(txn, "Sleeping for %v seconds to send %s event", event.DelayInSecToSendEvent,
                   event.Name);
        // A stop or reload must not wait out the delay: the record is dropped then.
        if (!ctx.WaitFor(std::chrono::seconds(event.DelayInSecToSendEvent))) return;
      }
      // The event type comes from the record itself, the resource paths from the event parsed out
      // of it.
      sendRequestToAgent(ctx, record->EventType, std::move(payload), "", event.PluginPaths, txn);
    }
  } catch (const std::exception& e) {
    // An exception that left the thread would terminate the process. The try block surrounds the
    // loop, so the relay ends here.
    log_.Error(txn, "Process error", "file-system relay failed: %s", e.what());
  }
}

}  // namespace handler
