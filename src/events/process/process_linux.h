// The process watcher: full process lists at a fixed rate, and the processes of watched names
// that started or ended since the last report. Its records, their diff and the record of a list
// are in util/ (performance_process.h, process_util.h); the table it reads, in
// common/process/process.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "events/polling/deps.h"
#include "events/polling/loop.h"
#include "events/process/full_snapshot_schedule.h"
#include "model/config.h"
#include "model/event_metadata.h"
#include "util/performance_process.h"

namespace events::process {

inline constexpr char kCreatedBy[] = "/agent/plugin/vexmoors";
inline constexpr char kPerfProcessType[] = "perfProcess";
// The pause between cycles when an event's polling interval is 0 or less: without one the
// watcher would read the whole process table without rest.
inline constexpr int32_t kDefaultPollingIntervalSec = 10;

// Seconds between two cycles: the configured interval, or the default for 0 or less.
int32_t pollingInterval(const model::API& api);

// One record per running process of the table under deps.procRoot, Index its position in the
// table listing, Name and ModulePath empty where they cannot be read, times from deps.now. Fails
// only when the table cannot be listed.
std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> fullProcessSnapshot(
    const polling::Deps& deps);

// Exactly filterByNames(fullProcessSnapshot(deps), names) apart from the record times, reading the
// status file and executable link only of the processes whose short name may match (see
// NamePrefilter): the alert filter's cycle without the cost of the whole table.
std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> watchedProcessSnapshot(
    const polling::Deps& deps, const std::vector<std::string>& names);

// The records of list whose Name is one of names (compared byte for byte), name by name in the
// given order, each name's records in list order.
std::vector<util::PerformanceProcess> filterByNames(
    const std::vector<util::PerformanceProcess>& list, const std::vector<std::string>& names);

// The distinct names of alertServices, in configured order.
std::vector<std::string> alertSet(const std::vector<std::string>& alertServices);

class ProcDalImpl final : public polling::Watcher {
 public:
  ProcDalImpl(std::shared_ptr<const model::Config> cfg, common::runtime::logger::Log& log,
              model::Event event, polling::Deps deps)
      : Cfg(std::move(cfg)), Log(&log), Event(std::move(event)), Deps(std::move(deps)) {}

  // The watcher's task body, started with wg already counted; returns when ctx is cancelled
  // (a sleep or a send in progress ends at once) or a failure is caught, releasing wg on every
  // way out.
  void ListenProcessEvents(const common::sync::Context& ctx, model::EventMetadataChan& out,
                           common::sync::WaitGroup& wg, const std::string& txn);
  // Takes a full snapshot and publishes it; a table that cannot be listed is logged, nothing sent.
  void sendSnapshot(polling::Cycle& cycle);

  // The start-up snapshot when configured, then the alert filter's state.
  bool Start(polling::Cycle& cycle) override;
  // A full snapshot when one is due, then the watched processes that started or ended.
  void Sample(polling::Cycle& cycle) override;

  std::shared_ptr<const model::Config> Cfg;  // not used by the watcher
  common::runtime::logger::Log* Log;
  model::Event Event;
  polling::Deps Deps;

 private:
  std::optional<FullSnapshotSchedule> schedule_;
  std::vector<std::string> names_;
  std::vector<util::PerformanceProcess> lastReported_;
};

// The dispatcher's entry for "process" events: a ProcDalImpl of the process logger and the
// event copy, running ListenProcessEvents.
void StartProcessWatcher(common::sync::Context ctx, model::EventMetadataChan& out,
                         common::sync::WaitGroup& wg, model::Event event,
                         std::shared_ptr<const model::Config> cfg, const polling::Deps& deps,
                         std::string txn);

}  // namespace events::process
