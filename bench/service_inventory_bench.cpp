// One service inventory (the systemd path) over 500 listed units and 500 unit files, without the
// service manager's own time: the listing text is handed over by a runner that answers at once,
// and the unit files lie in a temporary tree laid out like a machine's unit roots.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "common/env/runner.h"
#include "events/service/inventory.h"
#include "fixed_answer_runner.h"

namespace {

constexpr int kUnits = 500;

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// kUnits ".service" lines in systemctl's column layout (a failed one marked, states mixed), with
// its heading and footer.
std::string listing() {
  std::string text = "  " + padded("UNIT", 60) + "LOAD      ACTIVE     SUB          DESCRIPTION\n";
  for (int i = 0; i < kUnits; ++i) {
    const char* active = i % 7 == 0 ? "failed" : i % 3 == 0 ? "inactive" : "active";
    const char* sub = i % 7 == 0 ? "failed" : i % 3 == 0 ? "dead" : "running";
    text += std::string(i % 7 == 0 ? "\xE2\x97\x8F " : "  ") +
            padded("bench-unit-" + std::to_string(i) + ".service", 60) + "loaded    " +
            padded(active, 11) + padded(sub, 13) + "Benchmark unit " + std::to_string(i) + "\n";
  }
  text +=
      "\nLOAD   = Reflects whether the unit definition was properly loaded.\n"
      "ACTIVE = The high-level unit activation state, i.e. generalization of SUB.\n"
      "SUB    = The low-level unit activation state, values depend on unit type.\n\n" +
      std::to_string(kUnits) + " loaded units listed.\n";
  return text;
}

std::string unitFile(int i) {
  return "[Unit]\nDescription=Benchmark unit " + std::to_string(i) +
         "\nAfter=network.target\n\n[Service]\nEnvironmentFile=-/etc/default/bench\n"
         "ExecStartPre=/usr/sbin/bench-unit -t\nExecStart=/usr/sbin/bench-unit-" +
         std::to_string(i) +
         " -D $OPTS\nExecReload=/bin/kill -HUP $MAINPID\nKillMode=process\n"
         "Restart=on-failure\nType=" +
         (i % 4 == 0 ? "forking" : "notify") + (i % 5 == 0 ? "\nUser=bench" : "") +
         "\n\n[Install]\nWantedBy=multi-user.target\n";
}

// The unit roots under a temporary directory: most files in lib/systemd/system, every tenth in
// etc/systemd/system, removed at the end.
class UnitTree {
 public:
  UnitTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "service-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const char* root :
         {"etc/systemd", "lib/systemd", "run/systemd", "var/lib/systemd", "snap"}) {
      paths.UnitRoots.push_back(dir_ / root);
    }
    std::filesystem::create_directories(dir_ / "run/systemd/system");
    paths.SystemdMarker = dir_ / "run/systemd/system";
    for (int i = 0; i < kUnits; ++i) {
      auto folder = dir_ / (i % 10 == 0 ? "etc/systemd/system" : "lib/systemd/system");
      std::filesystem::create_directories(folder);
      std::ofstream(folder / ("bench-unit-" + std::to_string(i) + ".service")) << unitFile(i);
    }
  }
  ~UnitTree() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  events::service::InventoryPaths paths;

 private:
  std::filesystem::path dir_;
};

void BM_ServiceInventory(benchmark::State& state) {
  // Made once for all runs, so that the figures hold the inventory only.
  static const UnitTree tree;
  auto env = std::make_shared<common::env::EnvImpl>(std::make_shared<FixedAnswerRunner>(
      std::map<std::string, std::string>{{"systemctl", listing()}}));
  events::service::Inventory inventory(tree.paths, env);
  std::size_t services = 0;
  for (auto _ : state) {
    auto [snapshot, err] = inventory.getServiceSnapshot(common::sync::Background());
    if (err || snapshot.size() != kUnits) {
      state.SkipWithError("the inventory did not list every unit");
      return;
    }
    services = snapshot.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["services"] = static_cast<double>(services);
}
BENCHMARK(BM_ServiceInventory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
