// The dispatcher: picks the watcher for a configured event by its type, starts it as a task of its
// own and hands the supervisor the channel on which that watcher's records arrive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/sync/chan.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/polling/loop.h"
#include "model/config.h"
#include "model/event_metadata.h"
#include "model/registry_fetcher.h"

namespace events {

class EventWatcher {
 public:
  virtual ~EventWatcher() = default;

  // The channel on which the records of the watcher started by this dispatcher arrive.
  virtual model::EventMetadataChan& GetEventListener() = 0;
  // WMI queries have no meaning here: empty text and no error, whatever the query.
  virtual common::errors::Result<std::string> RunWMIQuery(std::string_view query) = 0;
  // Registry keys exist only on other platforms: does nothing here.
  virtual void SubscribeForMissedKeys(const common::sync::Context& ctx, common::sync::WaitGroup& wg,
                                      const model::Event& event,
                                      std::shared_ptr<model::RegistryFetcher> fetcher,
                                      std::string_view txn) = 0;
  // Starts the watcher for event.Type and returns at once; an unsupported type starts nothing and
  // returns "unsupported event type: <type>, event: <event>", a task that cannot be started
  // returns "unable to start watcher for event type: <type>: <reason>" (wg then is as it was).
  // The watcher runs until ctx is cancelled, counted in wg (counted before Watch returns). txn is
  // its first transaction id.
  virtual common::errors::Error Watch(const common::sync::Context& ctx, const model::Event& event,
                                      common::sync::WaitGroup& wg,
                                      std::shared_ptr<model::RegistryFetcher> fetcher,
                                      std::string_view txn) = 0;
};

// A kind of configured event: whether a generation gives it a listener (and a dispatcher), and
// the watcher that makes its records; a kind without one is refused by the dispatcher
// ("unsupported event type").
struct Kind {
  std::string_view type;
  bool listens;
  polling::Make make;
};

// The kind of a configured event's type (compared byte for byte), or null for a type that is
// ignored silently.
const Kind* KindOf(std::string_view type);

// Whether a configured event of type gets a listener in a generation.
bool Listens(std::string_view type);

// Starts a task on a thread of its own. It throws (std::system_error) when no thread can be made,
// as when the process or its user is out of threads; tests hand in one that fails the same way.
using TaskStarter = std::function<std::thread(std::function<void()>)>;

// The production starter: a new std::thread.
TaskStarter ThreadStarter();

// Starts a dispatcher's watcher task on a thread that the launcher's owner joins (a generation's
// group); throws as a TaskStarter does.
using TaskLauncher = std::function<void(std::function<void()>)>;

class LinuxEventWatcher final : public EventWatcher {
 public:
  // Without a launcher Watch starts nothing (a dispatcher only asked queries). The tasks it
  // starts use the dispatcher: their owner joins them before it lets the dispatcher go.
  LinuxEventWatcher(std::shared_ptr<const model::Config> cfg, polling::Deps deps,
                    TaskLauncher launch = nullptr);
  LinuxEventWatcher(const LinuxEventWatcher&) = delete;
  LinuxEventWatcher& operator=(const LinuxEventWatcher&) = delete;

  model::EventMetadataChan& GetEventListener() override { return EventChannel; }
  common::errors::Result<std::string> RunWMIQuery(std::string_view query) override;
  void SubscribeForMissedKeys(const common::sync::Context& ctx, common::sync::WaitGroup& wg,
                              const model::Event& event,
                              std::shared_ptr<model::RegistryFetcher> fetcher,
                              std::string_view txn) override;
  common::errors::Error Watch(const common::sync::Context& ctx, const model::Event& event,
                              common::sync::WaitGroup& wg,
                              std::shared_ptr<model::RegistryFetcher> fetcher,
                              std::string_view txn) override;
  // Does nothing here.
  common::errors::Error CloseWatcher();

  model::EventMetadataChan EventChannel;  // unbuffered
  const std::shared_ptr<const model::Config> Cfg;

 private:
  const polling::Deps deps_;
  const TaskLauncher launch_;
};

// A dispatcher with a new unbuffered channel for the configuration in force, starting its watcher
// with launch over deps.
std::shared_ptr<LinuxEventWatcher> NewWatcher(std::shared_ptr<const model::Config> cfg,
                                              polling::Deps deps, TaskLauncher launch = nullptr);

}  // namespace events
