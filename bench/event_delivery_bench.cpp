// Event delivery to the agent. In one run against the same peer, the leanest one-request-per-
// connection server (uds_limit_server, a child of this program):
// - records per second through one listener as production runs it (the supervisor's listener
//   taking records from its watcher's channel, the event sender, INFO logging to a file);
// - the same round trips made with bare system calls (connect, write the same request bytes, read
//   the answer to its end, close): the floor of one connection per record;
// - and, without a socket, the cost of one event whose payload is 1,000 process records: encoding
//   the records and framing the request.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/result.h"
#include "common/plugin/protocol/stream.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/context.h"
#include "events/testing/channel_watcher.h"
#include "handler/event_sender.h"
#include "handler/server.h"
#include "model/config.h"
#include "model/event_metadata.h"
#if __has_include("util/process_list_json.h")
#include "util/process_list_json.h"
#define HAVE_PROCESS_RECORD 1
#endif
#include "common/json/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sync = common::sync;
namespace protocol = common::plugin::protocol;
namespace logger = common::runtime::logger;

const fs::path kDir = fs::temp_directory_path() / "event-delivery-bench";
const std::string kSocket = (kDir / "agent.sock").string();

// A service change as the service watcher reports it.
const std::string kServicePayload =
    R"([{"serviceName":"cron","displayName":"Regular background program processing daemon",)"
    R"("executablePath":"/usr/sbin/cron -f","startupType":"Automatic","isNewService":false,)"
    R"("serviceStatus":"Running","logOnAs":"root"}])";

model::Event serviceEvent() {
  model::Event e;
  e.Name = "services";
  e.Type = "service";
  e.BrokerPath = "/asset/service";
  e.PluginPaths = {"/p/one", "/p/two"};
  return e;
}

// The agent's end: uds_limit_server as a child process.
pid_t peer = -1;

bool socketReady() {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(kSocket)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool startPeer() {
  std::string program = UDS_LIMIT_SERVER;
  std::vector<std::string> args = {program, "-t", "36000", kSocket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return posix_spawn(&peer, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
         socketReady();
}

void stopPeer() {
  if (peer <= 0) return;
  kill(peer, SIGTERM);
  waitpid(peer, nullptr, 0);
  peer = -1;
}

// A connection in memory: keeps what is written, answers with a fixed response.
class memoryConn final : public protocol::ReadWriter {
 public:
  common::errors::Error Write(std::string_view bytes) override {
    written.append(bytes);
    return nullptr;
  }
  common::errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    if (offset == kAnswer.size()) return {0, common::errors::ErrEOF()};
    const std::size_t n = std::min(size, kAnswer.size() - offset);
    std::memcpy(buf, kAnswer.data() + offset, n);
    offset += n;
    return {n, nullptr};
  }
  void Reset() {
    written.clear();
    offset = 0;
  }
  std::string written;
  std::size_t offset = 0;
};

// The request bytes the event sender writes for one record.
std::string requestBytes(const std::string& payload, const model::Event& event) {
  auto conn = std::make_shared<memoryConn>();
  // Only the bytes written are wanted: the memory connection has no answer to read.
  common::errors::Drop(handler::sendRequest("/vexmoors/data", payload, conn, event.BrokerPath,
                                            event.PluginPaths,
                                            "0f6b2c9e-3d1a-4c57-9e2b-7a8d5f1c3b60"));
  return conn->written;
}

logger::Log& fileLogger() {
  logger::Config c;
  c.Name = "event-delivery-bench";
  c.FileName = (kDir / "plugin.log").string();
  c.MaxSize = 50;
  c.MaxBackups = 1;
  c.ServiceName = "VIDUVUDA-RAVADI";
  c.Destination = logger::FILE;
  c.LogLevel = logger::INFO;
  return *logger::Update(c).value;
}

void BM_ListenerDelivery(benchmark::State& state) {
  model::Config cfg;
  cfg.AgentPath.Data = "/vexmoors/data";
  auto [ctx, cancel] = sync::WithCancel(sync::Background());
  sync::WaitGroup globalWait;
  handler::VexMoorsServer server(std::make_shared<const model::Config>(cfg), fileLogger(), cancel,
                                 globalWait, handler::AgentSockets{"", kSocket},
                                 std::make_shared<sync::Chan<handler::Empty>>(1),
                                 events::polling::Deps{});
  auto watcher = std::make_shared<events::testing::ChannelWatcher>();
  const model::Event event = serviceEvent();
  std::thread listener([&, ctx = ctx] { server.listenForEvents(ctx, event, watcher, "bench"); });
  for (auto _ : state) {
    auto record = std::make_shared<model::EventMetadata>(model::EventMetadata{
        "assetService", kServicePayload, "0f6b2c9e-3d1a-4c57-9e2b-7a8d5f1c3b60"});
    if (!watcher->channel.Send(ctx, std::move(record))) {
      state.SkipWithError("the listener stopped");
      break;
    }
  }
  watcher->channel.Close();  // the listener delivers the last record and ends
  listener.join();
  cancel();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListenerDelivery)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: the same request bytes, one connection each, with nothing else around them.
bool leanRoundTrip(const sockaddr_un& addr, const std::string& request) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  for (std::size_t off = 0; ok && off < request.size();) {
    const ssize_t n = write(s, request.data() + off, request.size() - off);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) off += static_cast<std::size_t>(n);
  }
  char buf[4096];
  while (ok) {
    const ssize_t n = read(s, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
  }
  close(s);
  return ok;
}

void BM_LeanRoundTrip(benchmark::State& state) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kSocket.c_str(), sizeof addr.sun_path - 1);
  const std::string request = requestBytes(kServicePayload, serviceEvent());
  for (auto _ : state) {
    if (!leanRoundTrip(addr, request)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeanRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef HAVE_PROCESS_RECORD
// 1,000 records as the process watcher makes them, with typical names and paths.
std::vector<util::PerformanceProcess> thousandProcesses() {
  std::vector<util::PerformanceProcess> list(1000);
  for (int i = 0; i < 1000; ++i) {
    auto& r = list[static_cast<std::size_t>(i)];
    r.CreateTimeUTC = common::time::Time::FromUnix(1765800000 + i, 123456789);
    r.CreatedBy = "VIDUVUDA-RAVADI";
    r.Index = i;
    r.Name = "worker-" + std::to_string(i);
    r.ProcessID = 1000 + i;
    r.Type = "process";
    r.Status = util::kProcessRunning;
    r.ModulePath = "/usr/lib/some/daemon/bin/worker";
  }
  return list;
}

// One event of 1,000 process records as the daemon sends it: the payload encoded by the process
// list writer and handed over, the request framed and written, the answer read, all in memory.
// With generic set, the payload is encoded by the generic JSON encoder instead (the same bytes).
void processEvent1000(benchmark::State& state, bool generic) {
  const auto list = thousandProcesses();
  const model::Event event = serviceEvent();
  auto conn = std::make_shared<memoryConn>();
  std::size_t bytes = 0;
  for (auto _ : state) {
    conn->Reset();
    std::string payload =
        generic ? common::json::Marshal(list) : util::MarshalProcessList(list).value;
    auto [response, err] =
        handler::sendRequest("/vexmoors/data", std::move(payload), conn, "/perf/process",
                             event.PluginPaths, "0f6b2c9e-3d1a-4c57-9e2b-7a8d5f1c3b60");
    if (err) {
      state.SkipWithError("framing failed");
      break;
    }
    bytes += conn->written.size();
  }
  state.counters["request_bytes"] = static_cast<double>(conn->written.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ProcessEvent1000(benchmark::State& state) { processEvent1000(state, false); }
BENCHMARK(BM_ProcessEvent1000)->Unit(benchmark::kMicrosecond);

void BM_ProcessEvent1000GenericEncoder(benchmark::State& state) { processEvent1000(state, true); }
BENCHMARK(BM_ProcessEvent1000GenericEncoder)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  if (!startPeer()) {
    std::fprintf(stderr, "cannot start %s\n", UDS_LIMIT_SERVER);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopPeer();
  fs::remove_all(kDir);
  return 0;
}
