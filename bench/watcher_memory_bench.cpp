// The memory the installed-software and service watchers hold between cycles, per package and per
// service, at 3,000 and 200,000 entries; and the most a cycle holds at once. The package managers
// and systemctl are stand-ins that answer at once with generated listings (the production
// composition otherwise: the reuse of unchanged answers, the collection, the diff), and every byte
// is counted by the replaced operator new (counting_allocator.cpp).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "common/env/runner.h"
#include "counting_allocator.h"
#include "events/service/inventory.h"
#include "events/software/collect.h"
#include "events/software/listing_reuse.h"
#include "events/software/snapshot.h"
#include "events/software/snapshot_diff.h"
#include "fixed_answer_runner.h"

namespace {

using events::software::InstalledSoftware;
using events::software::SoftwareSnapShot;

double perEntry(std::size_t bytes, int64_t n) {
  return static_cast<double>(bytes) / static_cast<double>(n);
}

// dpkg-query's answer to the watcher's format: one quoted entry per package, about 50 bytes each
// as on a Debian machine (10 MB for 200,000 packages).
std::string packageListing(int64_t n) {
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "'pkg-" + k + "\t1." + std::to_string(i % 97) + ".0-1\tTeam " +
            std::to_string(i % 500) + " <t@example.org>\n'";
  }
  return text;
}

// Two cycles as the watcher makes them: the first snapshot, then a second one diffed against it;
// what is live afterwards is what the watcher holds until its next cycle.
void BM_InstalledSoftwareHeld(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string listing = packageListing(n);
  // The product check finds the product listed, so no packages file is read.
  auto runner = std::make_shared<FixedAnswerRunner>(std::map<std::string, std::string>{
      {"dpkg-query", listing}, {"bash", "brimvaletta-agent\t2.0.105-1\n"}});
  std::size_t held = 0, heldNoReuse = 0, peak = 0, snapshotBytes = 0, mapBytes = 0;
  for (auto _ : state) {
    const std::size_t before = LiveBytes();
    ResetPeakBytes();
    {
      events::software::ListingReuse reuse({}, runner);
      events::software::CollectionSettings settings;
      settings.runner = reuse.Runner();
      reuse.Begin();
      auto [last, err] = events::software::createInstalledSoftwareSnapShot(
          common::sync::Background(), "b", settings);
      reuse.Begin();
      auto [current, currentErr] = events::software::createInstalledSoftwareSnapShot(
          common::sync::Background(), "b", settings);
      if (err || currentErr || last.size() != static_cast<std::size_t>(n)) {
        state.SkipWithError("the collection failed");
        return;
      }
      if (!events::software::diffInstalledSoftwareSnapShot(last, std::move(current)).empty()) {
        state.SkipWithError("an unchanged listing showed changes");
        return;
      }
      held = LiveBytes() - before;
      peak = PeakBytes() - before;
    }
    {
      // The same without the reuse: the snapshot alone.
      events::software::CollectionSettings settings;
      settings.runner = runner;
      const std::size_t start = LiveBytes();
      auto [last, err] = events::software::createInstalledSoftwareSnapShot(
          common::sync::Background(), "b", settings);
      heldNoReuse = LiveBytes() - start;
      benchmark::DoNotOptimize(last);
    }
    {
      // The records as a map of full records by name would hold them.
      SoftwareSnapShot::Builder builder;
      events::software::addPackageListing(listing, builder);
      SoftwareSnapShot snapshot = std::move(builder).Build();
      const std::size_t start = LiveBytes();
      std::map<std::string, InstalledSoftware> map;
      for (auto& record : snapshot.Records()) {
        std::string name = record.Name;
        map.emplace(std::move(name), std::move(record));
      }
      mapBytes = LiveBytes() - start;
      snapshotBytes = heldNoReuse;
      benchmark::DoNotOptimize(map);
    }
  }
  state.counters["listing_B_per_pkg"] = perEntry(listing.size(), n);
  state.counters["held_B_per_pkg"] = perEntry(held, n);
  state.counters["snapshot_B_per_pkg"] = perEntry(snapshotBytes, n);
  state.counters["kept_answers_B_per_pkg"] = perEntry(held - heldNoReuse, n);
  state.counters["full_record_map_B_per_pkg"] = perEntry(mapBytes, n);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_InstalledSoftwareHeld)
    ->Arg(3000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::string unitName(int64_t i) { return "bench-unit-" + std::to_string(i) + ".service"; }

std::string serviceListing(int64_t n) {
  std::string text = "  UNIT LOAD ACTIVE SUB DESCRIPTION\n";
  for (int64_t i = 0; i < n; ++i) {
    text += "  " + unitName(i) + " loaded " + (i % 3 == 0 ? "inactive dead" : "active running") +
            " Benchmark unit " + std::to_string(i) + "\n";
  }
  text += "\n" + std::to_string(n) + " loaded units listed.\n";
  return text;
}

// A unit root where every unit's file is a symbolic link to one file (a typical ExecStart, Type
// and User), so that 200,000 of them cost inodes but no data.
class UnitTree {
 public:
  explicit UnitTree(int64_t n) {
    std::string pattern = (std::filesystem::temp_directory_path() / "memory-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const auto system = dir_ / "lib/systemd/system";
    std::filesystem::create_directories(system);
    std::filesystem::create_directories(dir_ / "run/systemd/system");
    std::ofstream(dir_ / "unit") << "[Unit]\nDescription=Benchmark unit\n\n[Service]\n"
                                    "ExecStart=/usr/sbin/bench-daemon --config /etc/bench.conf\n"
                                    "Type=notify\nUser=bench\n";
    for (int64_t i = 0; i < n; ++i)
      std::filesystem::create_symlink(dir_ / "unit", system / unitName(i));
    paths.SystemdMarker = dir_ / "run/systemd/system";
    paths.UnitRoots = {dir_ / "lib/systemd"};
  }
  ~UnitTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  events::service::InventoryPaths paths;

 private:
  std::filesystem::path dir_;
};

// One poll's snapshot, which the service watcher keeps as its last until the next poll.
void BM_ServiceHeld(benchmark::State& state) {
  const int64_t n = state.range(0);
  UnitTree tree(n);
  auto env = std::make_shared<common::env::EnvImpl>(std::make_shared<FixedAnswerRunner>(
      std::map<std::string, std::string>{{"systemctl", serviceListing(n)}}));
  events::service::Inventory inventory(tree.paths, env);
  std::size_t held = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t before = LiveBytes();
    ResetPeakBytes();
    auto [snapshot, err] = inventory.getServiceSnapshot(common::sync::Background());
    if (err || snapshot.size() != static_cast<std::size_t>(n)) {
      state.SkipWithError("the inventory did not list every unit");
      return;
    }
    held = LiveBytes() - before;
    peak = PeakBytes() - before;
  }
  state.counters["held_B_per_service"] = perEntry(held, n);
  state.counters["record_B"] = sizeof(events::service::Service);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_ServiceHeld)->Arg(3000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
