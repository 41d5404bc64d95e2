// Log lines per second through the logger's text path into the rotating file, the cost of a call
// below the level, and in the same run the reference rates of a synchronous rotating-file logger
// flushing every line and of a bare write(2) per preformatted line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/runtime/logger/logger.h"

namespace {

namespace fs = std::filesystem;
namespace logger = common::runtime::logger;

const fs::path kDir = fs::temp_directory_path() / "logger-bench";
constexpr const char* kTxn = "vexmoor-plugin";
constexpr const char* kSrc = "process/process_linux.cpp";

void freshDir() {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
}

// The plugin's settings: 50 MiB files, one backup, text lines, level INFO.
logger::Config pluginConfig(logger::LogLevel level) {
  logger::Config c;
  c.Name = "bench";
  c.FileName = (kDir / "plugin.log").string();
  c.MaxSize = 50;
  c.MaxBackups = 1;
  c.ServiceName = "VIDUVUDA-RAVADI";
  c.Destination = logger::FILE;
  c.LogLevel = level;
  return c;
}

void setupLogger(const benchmark::State&) {
  freshDir();
  // A new rotating file for every run; updating settings never fails.
  common::errors::Drop(logger::Update(pluginConfig(logger::INFO)));
}

void BM_LoggerInfo(benchmark::State& state) {
  logger::Log& log = logger::GetViaName("bench");
  int i = 0;
  for (auto _ : state) {
    log.Info(kTxn, "scan %4d procs, %2d new", 1000 + i % 9000, i % 100);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerInfo)->Setup(setupLogger)->Threads(1)->Threads(2)->UseRealTime();

void setupQuietLogger(const benchmark::State&) {
  freshDir();
  common::errors::Drop(logger::Update(pluginConfig(logger::WARN)));  // never fails
}

// The same calls with the level at WARN: only the level test runs.
BENCHMARK(BM_LoggerInfo)->Name("BM_LoggerBelowLevel")->Setup(setupQuietLogger);

std::shared_ptr<spdlog::logger> spd;

void setupSpdlog(const benchmark::State&) {
  freshDir();
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((kDir / "spd.log").string(),
                                                                     50 * 1024 * 1024, 1);
  spd = std::make_shared<spdlog::logger>("bench", sink);
  spd->set_pattern("%Y/%m/%d %H:%M:%S.%f edge7 VIDUVUDA-RAVADI %v", spdlog::pattern_time_type::utc);
  spd->set_level(spdlog::level::info);
  spd->flush_on(spdlog::level::trace);
}

void teardownSpdlog(const benchmark::State&) { spd.reset(); }

void BM_SpdlogFlushEveryLine(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    spd->info("{} {}:{}: {:<6} scan {:4} procs, {:2} new", kTxn, kSrc, 123, "INFO", 1000 + i % 9000,
              i % 100);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFlushEveryLine)
    ->Setup(setupSpdlog)
    ->Teardown(teardownSpdlog)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();

int rawFd = -1;
const std::string rawLine =
    "2024/03/05 14:07:09.123456 edge7 VIDUVUDA-RAVADI vexmoor-plugin "
    "process/process_linux.cpp:123: INFO   scan "
    "1078 procs,  3 new\n";

void setupWrite(const benchmark::State&) {
  freshDir();
  rawFd = ::open((kDir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void teardownWrite(const benchmark::State&) {
  ::close(rawFd);
  rawFd = -1;
}

void BM_BareWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (::write(rawFd, rawLine.data(), rawLine.size()) != static_cast<ssize_t>(rawLine.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWrite)
    ->Setup(setupWrite)
    ->Teardown(teardownWrite)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  freshDir();
  common::errors::Drop(logger::Create(pluginConfig(logger::INFO)));  // the first, so not taken
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Lets the last run's file go before removing it; updating settings never fails.
  common::errors::Drop(logger::Update(pluginConfig(logger::INFO)));
  fs::remove_all(kDir);
  return 0;
}
