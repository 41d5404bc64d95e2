// The process watcher's heaviest recurring work, the full snapshot of the process table, against
// the lean C loop making the same system calls, in the same run; and the encoding of a payload of
// 1,000 process records. Start 1,000 extra sleeping processes first (see README.md).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "counting_allocator.h"
#include "events/process/process_linux.h"
#include "util/process_list_json.h"

extern "C" long proc_scan_reference(const char* root, int mode);

namespace {

// $HOST_PROC or /proc, as the daemon reads it at start-up.
const events::polling::Deps& deps() {
  static const events::polling::Deps read = events::polling::Deps::FromEnvironment();
  return read;
}

void report(benchmark::State& state, std::size_t processes, std::size_t allocs) {
  const double perIteration =
      static_cast<double>(processes) / static_cast<double>(state.iterations());
  state.counters["procs"] = perIteration;
  // Wall time per process, in seconds (printed with its unit prefix, e.g. 22u).
  state.counters["per_proc"] = benchmark::Counter(
      static_cast<double>(processes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_proc"] =
      processes ? static_cast<double>(allocs) / static_cast<double>(processes) : 0;
}

void BM_ReferenceScan(benchmark::State& state) {
  const std::string& root = deps().procRoot;
  const int mode = static_cast<int>(state.range(0));
  std::size_t processes = 0;
  for (auto _ : state) {
    long kept = proc_scan_reference(root.c_str(), mode);
    if (kept < 0) {
      state.SkipWithError("cannot scan the process table");
      return;
    }
    processes += static_cast<std::size_t>(kept);
  }
  report(state, processes, 0);
}
// 1: open and close each directory, then paths below the root; 2: one directory descriptor.
BENCHMARK(BM_ReferenceScan)
    ->ArgName("layout")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FullProcessSnapshot(benchmark::State& state) {
  std::size_t processes = 0;
  const std::size_t before = AllocationCount();
  for (auto _ : state) {
    auto [records, err] = events::process::fullProcessSnapshot(deps());
    if (err) {
      state.SkipWithError("cannot list the process table");
      return;
    }
    processes += records.size();
    benchmark::DoNotOptimize(records.data());
  }
  report(state, processes, AllocationCount() - before);
}
BENCHMARK(BM_FullProcessSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond);

// A change-report cycle of the alert filter outside debug logging, with two watched names: the
// short name of every process, the status file and executable link of those that may match.
void BM_WatchedProcessSnapshot(benchmark::State& state) {
  const std::vector<std::string> names = {"process_snapshot_bench", "bash"};
  // Per process of the table as listed once (the sleepers keep it steady).
  const std::size_t listed = common::process::Pids(deps().procRoot).value.size();
  std::size_t processes = 0;
  const std::size_t before = AllocationCount();
  for (auto _ : state) {
    auto [records, err] = events::process::watchedProcessSnapshot(deps(), names);
    if (err) {
      state.SkipWithError("cannot list the process table");
      return;
    }
    processes += listed;
    benchmark::DoNotOptimize(records.data());
  }
  report(state, processes, AllocationCount() - before);
}
BENCHMARK(BM_WatchedProcessSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1,000 records as the watcher makes them, with typical names and paths.
std::vector<util::PerformanceProcess> thousandRecords() {
  std::vector<util::PerformanceProcess> list(1000);
  for (int i = 0; i < 1000; ++i) {
    auto& r = list[static_cast<std::size_t>(i)];
    r.CreateTimeUTC = common::time::Time::FromUnix(1765800000 + i, 123456789);
    r.CreatedBy = events::process::kCreatedBy;
    r.Index = i;
    r.Name = "worker-" + std::to_string(i);
    r.ProcessID = 1000 + i;
    r.Type = events::process::kPerfProcessType;
    r.Status = util::kProcessRunning;
    r.ModulePath = "/usr/lib/some/daemon/bin/worker";
  }
  return list;
}

void BM_EncodePayload1000(benchmark::State& state) {
  const auto list = thousandRecords();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [payload, err] = util::MarshalProcessList(list);
    bytes += payload.size();
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodePayload1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
