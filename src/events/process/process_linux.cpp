#include "events/process/process_linux.h"

#include <algorithm>
#include <chrono>

#include "common/process/process.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/logger/one_line.h"
#include "common/runtime/util/memory.h"
#include "common/time/time.h"
#include "events/event_watcher_task.h"
#include "events/process/full_snapshot_schedule.h"
#include "events/process/name_prefilter.h"
#include "util/process_util.h"

namespace events::process {

int32_t pollingInterval(const model::API& api) {
  return api.PollingIntervalInSec > 0 ? api.PollingIntervalInSec : kDefaultPollingIntervalSec;
}

namespace {

util::PerformanceProcess recordOf(const common::process::Process& p, std::string name, std::size_t index) {
  util::PerformanceProcess r;
  r.Name = std::move(name);
  r.ModulePath = p.Exe().first;
  r.CreateTimeUTC = common::time::Time::Now();
  r.CreatedBy = kCreatedBy;
  r.Index = static_cast<int32_t>(index);
  r.ProcessID = p.Pid;
  r.Type = kPerfProcessType;
  r.Status = util::kProcessRunning;
  return r;
}

}  // namespace

std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> fullProcessSnapshot() {
  auto [processes, err] = common::process::GetRunningProcesses();
  std::vector<util::PerformanceProcess> records;
  if (err) return {std::move(records), err};
  records.reserve(processes.size());
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // The name is empty when it cannot be read.
    records.push_back(recordOf(processes[i], processes[i].Name().first, i));
  }
  return {std::move(records), nullptr};
}

std::pair<std::vector<util::PerformanceProcess>, common::errors::Error> watchedProcessSnapshot(
    const std::vector<std::string>& names) {
  // Watching "" means watching the processes whose status cannot be read: only a full read says.
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    auto [all, err] = fullProcessSnapshot();
    if (err) return {{}, err};
    return {filterByNames(all, names), nullptr};
  }
  auto [pids, err] = common::process::Pids();
  if (err) return {{}, err};
  NamePrefilter prefilter(names);
  std::vector<util::PerformanceProcess> records;
  std::size_t index = 0;  // as in the full read: among the processes whose directory opens
  for (int32_t pid : pids) {
    const auto verdict = prefilter.Look(pid);
    if (verdict == NamePrefilter::Verdict::Gone) continue;
    const std::size_t i = index++;
    if (verdict == NamePrefilter::Verdict::Unwatched) continue;
    common::process::Process p(pid);
    std::string name = p.Name().first;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    records.push_back(recordOf(p, std::move(name), i));
  }
  return {filterByNames(records, names), nullptr};
}

std::vector<util::PerformanceProcess> filterByNames(const std::vector<util::PerformanceProcess>& list,
                                                    const std::vector<std::string>& names) {
  std::vector<util::PerformanceProcess> kept;
  for (const auto& name : names) {
    for (const auto& record : list) {
      if (record.Name == name) kept.push_back(record);
    }
  }
  return kept;
}

std::vector<std::string> alertSet(const std::vector<std::string>& alertServices) {
  std::vector<std::string> names;
  for (const auto& name : alertServices) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void ProcDalImpl::sendSnapshot(const common::sync::Context& ctx, model::EventMetadataChan& out,
                               const std::string& txn) {
  auto [list, err] = fullProcessSnapshot();
  if (err) {
    Log->Error(txn, "Process error", "Failed to get process with err: %v", err);
    return;
  }
  util::PublishEventData(list, ctx, out, Event.Name, txn);
}

void ProcDalImpl::watch(const common::sync::Context& ctx, model::EventMetadataChan& out,
                        const std::string& txn) {
  const model::API& api = Event.API;
  if (Event.SendSnapShotOnStartUp) sendSnapshot(ctx, out, txn);
  FullSnapshotSchedule schedule(common::time::Time::Now(), api.SendFullSnapshotInSeconds);
  const std::vector<std::string> names = alertSet(api.AlertServices);
  const int32_t interval = pollingInterval(api);
  std::vector<util::PerformanceProcess> lastReported;

  // A sleep ends at once on cancellation, and nothing more is read.
  while (ctx.WaitFor(std::chrono::seconds(interval))) {
    const common::time::Time now = common::time::Time::Now();
    const int64_t due = schedule.NextUnix();
    if (schedule.Due(now)) {
      Log->Debug(txn, "lastSnapshotTime.Unix() %v currentTime.Unix() %v SendFullSnapshotInSeconds: %v",
                 due, now.Unix(), schedule.Every());
      sendSnapshot(ctx, out, txn);
    }
    if (!names.empty()) {
      // The whole table goes to the debug log when that is on; otherwise only the processes that
      // may be watched are read in full, which gives the same records.
      const bool logTable = Log->Enabled(common::runtime::logger::DEBUG);
      auto [current, err] = logTable ? fullProcessSnapshot() : watchedProcessSnapshot(names);
      if (err) {
        Log->Error(txn, "Process error", "Failed to get process with err: %v", err);
      } else {
        // A process names itself: its name (and path) may hold a line feed that would start a
        // forged line.
        if (logTable) Log->Debug(txn, "currentSnapshotState :: %v", common::runtime::logger::OneLine{current});
        auto watched = logTable ? filterByNames(current, names) : std::move(current);
        auto changes = util::DiffLastAndCurrentSnapshot(lastReported, watched);
        if (!changes.empty()) {
          Log->Debug(txn, "diffInSnapshot ::%v", common::runtime::logger::OneLine{changes});
          util::PublishEventData(changes, ctx, out, Event.Name, txn);
          lastReported = std::move(watched);
        }
      }
    }
    common::runtime::util::ReturnFreedMemory();
    if (ctx.Cancelled()) break;
    Log->Debug(txn, "Received event in default %v", Event);
  }
  Log->Debug(txn, "Main context closed. Evnt %v", Event);
}

void ProcDalImpl::ListenProcessEvents(const common::sync::Context& ctx, model::EventMetadataChan& out,
                                      common::sync::WaitGroup& wg, const std::string& txn) {
  Log->Debug(txn, "ListenProcessEvents called for  %v", Event);
  RunWatcherTask(
      wg, [&] { watch(ctx, out, txn); },
      [&](const std::string& what, const std::string& stack) {
        Log->Error(txn, "Process error", "Exception ListenProcessEvents: %v StackTrace : %s\n", what,
                   stack);
      },
      [&] { Log->Info(txn, "Closing listener for ListenProcessEvents : %v", Event); });
}

void StartProcessWatcher(common::sync::Context ctx, model::EventMetadataChan& out,
                         common::sync::WaitGroup& wg, model::Event event,
                         std::shared_ptr<const model::Config> cfg, std::string txn) {
  ProcDalImpl dal(std::move(cfg), common::runtime::logger::Get(), std::move(event));
  dal.ListenProcessEvents(ctx, out, wg, txn);
}

}  // namespace events::process
