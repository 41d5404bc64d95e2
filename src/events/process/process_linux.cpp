#include "events/process/process_linux.h"

#include <algorithm>

#include "common/process/process.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/logger/one_line.h"
#include "common/time/time_source.h"
#include "events/process/name_prefilter.h"
#include "util/process_util.h"

namespace events::process {

int32_t pollingInterval(const model::API& api) {
  return api.PollingIntervalInSec > 0 ? api.PollingIntervalInSec : kDefaultPollingIntervalSec;
}

namespace {

util::PerformanceProcess recordOf(const common::process::Process& p, std::string name,
                                  std::size_t index, const common::time::TimeSource& time) {
  util::PerformanceProcess r;
  r.Name = std::move(name);
  r.ModulePath = p.Exe().first;
  r.CreateTimeUTC = time.Now();
  r.CreatedBy = kCreatedBy;
  r.Index = static_cast<int32_t>(index);
  r.ProcessID = p.Pid;
  r.Type = kPerfProcessType;
  r.Status = util::kProcessRunning;
  return r;
}

}  // namespace

std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> fullProcessSnapshot(
    const polling::Deps& deps) {
  auto [processes, err] = common::process::GetRunningProcesses(deps.procRoot);
  std::vector<util::PerformanceProcess> records;
  if (err) return {std::move(records), err};
  records.reserve(processes.size());
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // The name is empty when it cannot be read.
    records.push_back(recordOf(processes[i], processes[i].Name().first, i, *deps.time));
  }
  return {std::move(records), nullptr};
}

std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> watchedProcessSnapshot(
    const polling::Deps& deps, const std::vector<std::string>& names) {
  // Watching "" means watching the processes whose status cannot be read: only a full read says.
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    auto [all, err] = fullProcessSnapshot(deps);
    if (err) return {{}, err};
    return {filterByNames(all, names), nullptr};
  }
  auto [pids, err] = common::process::Pids(deps.procRoot);
  if (err) return {{}, err};
  NamePrefilter prefilter(deps.procRoot, names);
  std::vector<util::PerformanceProcess> records;
  std::size_t index = 0;  // as in the full read: among the processes whose directory opens
  for (int32_t pid : pids) {
    const auto verdict = prefilter.Look(pid);
    if (verdict == NamePrefilter::Verdict::Gone) continue;
    const std::size_t i = index++;
    if (verdict == NamePrefilter::Verdict::Unwatched) continue;
    common::process::Process p(pid, deps.procRoot);
    std::string name = p.Name().first;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    records.push_back(recordOf(p, std::move(name), i, *deps.time));
  }
  return {filterByNames(records, names), nullptr};
}

// A name given twice would yield its records twice, which is why alertSet removes duplicates
// first.
std::vector<util::PerformanceProcess> filterByNames(
    const std::vector<util::PerformanceProcess>& list, const std::vector<std::string>& names) {
  std::vector<util::PerformanceProcess> kept;
  for (const auto& name : names) {
    for (const auto& record : list) {
      if (record.Name == name) kept.push_back(record);
    }
  }
  return kept;
}

// The first occurrence keeps its place: b, a, b becomes b, a.
std::vector<std::string> alertSet(const std::vector<std::string>& alertServices) {
  std::vector<std::string> names;
  for (const auto& name : alertServices) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

ProcDalImpl::ProcDalImpl(model::Event event, polling::Deps deps)
    : log_(common::runtime::logger::Get()), event_(std::move(event)), deps_(std::move(deps)) {}

polling::SleepSchedule ProcDalImpl::Schedule() const {
  return polling::SleepSchedule::Fixed(pollingInterval(event_.API));
}

polling::FrameLines ProcDalImpl::Lines() const noexcept {
  return {.failureTitle = "Process error",
          .failure = "Exception ListenProcessEvents: %v StackTrace : %s\n",
          .closing = "Closing listener for ListenProcessEvents : %v"};
}

void ProcDalImpl::sendSnapshot(polling::Cycle& cycle) {
  auto [list, err] = fullProcessSnapshot(deps_);
  if (err) {
    log_.Error(cycle.Txn(), "Process error", "Failed to get process with err: %v", err);
    return;
  }
  cycle.Publish(util::ProcessListRecord(list, event_.Name, cycle.Txn()));
}

bool ProcDalImpl::Start(polling::Cycle& cycle) {
  log_.Debug(cycle.Txn(), "ListenProcessEvents called for  %v", event_);
  const model::API& api = event_.API;
  if (event_.SendSnapShotOnStartUp) sendSnapshot(cycle);
  schedule_.emplace(deps_.time->Now(), api.SendFullSnapshotInSeconds);
  names_ = alertSet(api.AlertServices);
  return true;
}

void ProcDalImpl::Sample(polling::Cycle& cycle) {
  const std::string& txn = cycle.Txn();
  const common::time::Time now = deps_.time->Now();
  const int64_t due = schedule_->NextUnix();
  if (schedule_->Due(now)) {
    log_.Debug(txn,
               "lastSnapshotTime.Unix() %v currentTime.Unix() %v SendFullSnapshotInSeconds: %v",
               due, now.Unix(), schedule_->Every());
    sendSnapshot(cycle);
  }
  if (names_.empty()) return;
  // The whole table goes to the debug log when that is on; otherwise only the processes that may
  // be watched are read in full, which gives the same records.
  const bool logTable = log_.Enabled(common::runtime::logger::DEBUG);
  auto [current, err] =
      logTable ? fullProcessSnapshot(deps_) : watchedProcessSnapshot(deps_, names_);
  if (err) {
    log_.Error(txn, "Process error", "Failed to get process with err: %v", err);
    return;
  }
  // A process names itself: its name (and path) may hold a line feed that would start a forged
  // line.
  if (logTable)
    log_.Debug(txn, "currentSnapshotState :: %v", common::runtime::logger::OneLine{current});
  auto watched = logTable ? filterByNames(current, names_) : std::move(current);
  auto changes = util::DiffLastAndCurrentSnapshot(lastReported_, watched);
  if (changes.empty()) return;
  log_.Debug(txn, "diffInSnapshot ::%v", common::runtime::logger::OneLine{changes});
  // A process list keeps the watcher's one transaction id.
  cycle.Publish(util::ProcessListRecord(changes, event_.Name, txn));
  lastReported_ = std::move(watched);
}

std::unique_ptr<polling::Watcher> Make(const polling::Setup& setup) {
  return std::make_unique<ProcDalImpl>(setup.event, setup.deps);
}

}  // namespace events::process
