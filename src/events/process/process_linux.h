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
// table listing, Name and ModulePath empty where they cannot be read, times from deps.time. Fails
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

// Wakes every pollingInterval seconds; reads the table under deps.procRoot, times from deps.time.
class ProcDalImpl final : public polling::Watcher {
 public:
  ProcDalImpl(model::Event event, polling::Deps deps);

  polling::SleepSchedule Schedule() const override;
  polling::FrameLines Lines() const noexcept override;
  // The start-up snapshot when configured, then the alert filter's state.
  bool Start(polling::Cycle& cycle) override;
  // A full snapshot when one is due, then the watched processes that started or ended.
  void Sample(polling::Cycle& cycle) override;

 private:
  // Takes a full snapshot and publishes it; a table that cannot be listed is logged, nothing sent.
  void sendSnapshot(polling::Cycle& cycle);

  common::runtime::logger::Log& log_;
  const model::Event event_;
  const polling::Deps deps_;
  std::optional<FullSnapshotSchedule> schedule_;
  std::vector<std::string> names_;
  std::vector<util::PerformanceProcess> lastReported_;
};

// The watcher of a "process" event.
std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup);

}  // namespace events::process
