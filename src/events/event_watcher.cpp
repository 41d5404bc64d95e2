#include "events/event_watcher.h"

#include <array>
#include <exception>
#include <stdexcept>

#include "common/fmt/sprintf.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/memory.h"
#include "events/disk/listen_disk_events.h"
#include "events/process/process_linux.h"
#include "events/service/listen_svc_events.h"
#include "events/software/listen_installed_software_events.h"

namespace events {
namespace {

// One row per kind; a new kind is a row here.
constexpr std::array kinds = {
    Kind{"disk", true, &disk::Make},
    Kind{"linuxInstalledSoftware", true, &software::Make},
    Kind{"process", true, &process::Make},
    Kind{"service", true, &service::Make},
    // Kinds of other platforms: listened for, then refused by the dispatcher.
    Kind{"net", true, nullptr},
    Kind{"wmi", true, nullptr},
    Kind{"user", true, nullptr},
    Kind{"share", true, nullptr},
    Kind{"registry", true, nullptr},
    // The file-system relay's own road (the supervisor's startFSO).
    Kind{"filesystem", false, nullptr},
};

}  // namespace

const Kind* KindOf(std::string_view type) {
  for (const Kind& kind : kinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

bool Listens(std::string_view type) {
  const Kind* kind = KindOf(type);
  return kind != nullptr && kind->listens;
}

TaskStarter ThreadStarter() {
  return [](std::function<void()> task) { return std::thread(std::move(task)); };
}

LinuxEventWatcher::LinuxEventWatcher(std::shared_ptr<const model::Config> cfg, polling::Deps deps,
                                     TaskLauncher launch)
    : EventChannel(0), Cfg(std::move(cfg)), deps_(std::move(deps)), launch_(std::move(launch)) {}

std::pair<std::string, common::errors::Error> LinuxEventWatcher::RunWMIQuery(
    std::string_view /*query*/) {
  return {std::string(), nullptr};
}

void LinuxEventWatcher::SubscribeForMissedKeys(const common::sync::Context& /*ctx*/,
                                               common::sync::WaitGroup& /*wg*/,
                                               const model::Event& /*event*/,
                                               std::shared_ptr<model::RegistryFetcher> /*fetcher*/,
                                               std::string_view /*txn*/) {}

common::errors::Error LinuxEventWatcher::Watch(const common::sync::Context& ctx,
                                               const model::Event& event,
                                               common::sync::WaitGroup& wg,
                                               std::shared_ptr<model::RegistryFetcher> /*fetcher*/,
                                               std::string_view txn) {
  auto& log = common::runtime::logger::Get();
  const Kind* kind = KindOf(event.Type);
  if (kind == nullptr || kind->make == nullptr) {
    auto err = common::errors::New(
        common::fmt::Sprintf("unsupported event type: %s, event: %v", event.Type, event));
    log.Error(txn, "Unable to fetch Data", "%s", err->Error());
    return err;
  }
  // Counted before the task exists, so a supervisor waiting on wg at any later moment waits for
  // this watcher too; the task releases it as the last thing it does.
  wg.Add(1);
  try {
    if (!launch_) throw std::logic_error("no task launcher");
    std::shared_ptr<polling::Watcher> watcher = kind->make({event, Cfg, deps_});
    // Begun before the task exists, so that no first cycle of another watcher can be the last.
    auto startup = std::make_shared<common::runtime::util::StartupPart>(
        common::runtime::util::StartupPart::Begin());
    launch_([this, watcher, startup, ctx, &wg, event, txn = std::string(txn)]() mutable {
      polling::RunPolling(ctx, EventChannel, wg, event, txn, deps_.sleep, *watcher,
                          std::move(*startup));
      watcher.reset();  // what it holds goes with the task
    });
  } catch (const std::exception& e) {
    wg.Done();
    auto err = common::errors::New(common::fmt::Sprintf(
        "unable to start watcher for event type: %s: %s", event.Type, std::string(e.what())));
    log.Error(txn, "Unable to fetch Data", "%s", err->Error());
    return err;
  }
  return nullptr;
}

common::errors::Error LinuxEventWatcher::CloseWatcher() { return nullptr; }

std::shared_ptr<LinuxEventWatcher> NewWatcher(std::shared_ptr<const model::Config> cfg,
                                              polling::Deps deps, TaskLauncher launch) {
  return std::make_shared<LinuxEventWatcher>(std::move(cfg), std::move(deps), std::move(launch));
}

}  // namespace events
