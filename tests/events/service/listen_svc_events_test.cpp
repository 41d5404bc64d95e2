#include "events/service/listen_svc_events.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/sync/chan.h"
#include "events/service/snapshot_file.h"
#include "events/service/testing/fixtures.h"
#include "events/testing/log_capture.h"

namespace events::service {
namespace {

using namespace std::chrono_literals;
using events::testing::Eventually;
using events::testing::LogCapture;
using testing::fixture;
using testing::UnitRoots;

class FakeClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint() + 1000h + std::chrono::seconds(seconds.load()); }
  std::atomic<int64_t> seconds{0};
};

// The line of unit in a systemctl listing replaced by replacement.
std::string withLine(std::string listing, const std::string& unit, const std::string& replacement) {
  auto at = listing.find("  " + unit + " ");
  if (at == std::string::npos) throw std::runtime_error("no line for " + unit);
  auto end = listing.find('\n', at);
  return listing.replace(at, end - at, replacement);
}

// A service watcher on its own task over fixture unit roots, a fake systemctl first on PATH, a
// clock the test sets and polls the test releases one at a time.
class ServiceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* unit : {"cron.service", "ssh.service", "cups.service", "dbus.service"}) {
      roots.AddUnit(std::string("lib/systemd/system/") + unit, unit);
    }
    std::filesystem::create_directories(roots.Path("run/systemd/system"));
    std::string systemctl = bin.Write(
        "systemctl", "#!/bin/sh\nif [ -e " + bin / "hang" + " ]; then touch " + bin / "hanging" +
                         "; exec sleep 1000; fi\nexec cat " +
                         bin / "listing" + "\n");
    ::chmod(systemctl.c_str(), 0755);
    SetListing(fixture("systemctl-all.txt"));
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", (bin.Path() + ":" + savedPath_).c_str(), 1);

    deps.inventory = std::make_shared<const Inventory>(roots.Paths());
    deps.clock = clock;
    deps.snapshotPath = snapshotPath;
    deps.newServices = &newServices;
    deps.sleep = [this](const common::sync::Context& ctx, std::chrono::seconds interval) {
      lastInterval = interval.count();
      ++sleeps;
      return ticks.Recv(ctx).has_value();
    };
    event.Name = "services";
    event.Type = "service";
  }

  void TearDown() override {
    Stop();
    ::setenv("PATH", savedPath_.c_str(), 1);
  }

  void SetListing(const std::string& text) { bin.Write("listing", text); }

  void Start(const std::string& txn = "first-txn") {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    auto cfgPtr = std::make_shared<const model::Config>(cfg);
    wg.Add(1);
    task_ = std::thread([this, ctx = ctx, cfgPtr, txn] {
      ListenSVCEventsWith(deps, ctx, out, wg, event, cfgPtr, txn);
    });
    ASSERT_TRUE(Eventually([&] { return sleeps.load() >= 1; }));
  }

  void Stop() {
    if (!task_.joinable()) return;
    cancel_();
    task_.join();
    wg.Wait();
  }

  // Lets one poll run at the clock's second t and collects what it sends.
  void PollAt(int64_t t) {
    clock->seconds = t;
    int before = sleeps.load();
    ASSERT_TRUE(ticks.Send(common::sync::Background(), 1));
    ASSERT_TRUE(Eventually([&] {
      while (auto m = out.TryRecv()) sent.push_back(*m);
      return sleeps.load() > before;
    }));
    while (auto m = out.TryRecv()) sent.push_back(*m);
  }

  // The payload with its creation time replaced by T.
  static std::string stableBody(const model::EventMetadata& m) {
    std::string body = m.EventDataBytes;
    const std::string key = "{\"createTimeUTC\":\"";
    if (body.rfind(key, 0) != 0) return body;
    auto end = body.find('"', key.size());
    return body.replace(key.size(), end - key.size(), "T");
  }

  support::TempDir bin;
  support::TempDir state;
  UnitRoots roots;
  std::string snapshotPath = state / "service_snapshot.json";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  NewServiceSet newServices;
  WatcherDeps deps;
  model::Event event;
  model::Config cfg;
  model::EventMetadataChan out{0};
  common::sync::WaitGroup wg;
  common::sync::Chan<int> ticks{0};
  std::atomic<int> sleeps{0};
  std::atomic<int64_t> lastInterval{0};
  std::vector<std::shared_ptr<model::EventMetadata>> sent;
  LogCapture log;

 private:
  std::string savedPath_;
  std::function<void()> cancel_;
  std::thread task_;
};

constexpr char kCronStoppedBody[] =
    R"({"createTimeUTC":"T","agentInstalledUTC":"0001-01-01T00:00:00Z",)"
    R"("createdBy":"/agent/plugin/vexmoors","friendlyName":"","rolesFeatures":null,)"
    R"("services":[{"serviceName":"cron.service","displayName":"cron",)"
    R"("executablePath":"/usr/sbin/cron -f $EXTRA_OPTS","startupType":"simple",)"
    R"("isNewService":false,"serviceStatus":"stopped","stopEnableAction":false,)"
    R"("delayedAutoStart":false,"win32ExitCode":0,"serviceSpecificExitCode":0,)"
    R"("winServiceType":0}],"gatewayStatus":"","virtualType":"","references":null})";

const std::string kCronStopped =
    "  cron.service loaded inactive dead Regular background program processing daemon";

TEST_F(ServiceWatcherTest, FirstStartWritesTheSnapshotFileAndReportsNothing) {
  Start();
  EXPECT_EQ(log.Count("Unable to read snapshot from file"), 2u);
  ServiceSnapshot file = readSnapshotFromFile("t", snapshotPath);
  ASSERT_EQ(file.count("cron.service"), 1u);
  EXPECT_EQ(file.at("cron.service").ExecutablePath, "/usr/sbin/cron -f $EXTRA_OPTS");
  EXPECT_EQ(file.size(), 10u);
  EXPECT_TRUE(log.Contains("Configurable Service Values are PollingIntervalInSec: 0, "
                           "ThresholdServiceInSec: 0, ThresholdFreqServiceInMultiples: 0"));
  EXPECT_EQ(lastInterval.load(), 10);  // the default interval
  for (int64_t t : {10, 100, 1000}) PollAt(t);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceWatcherTest, AStoppedServiceIsSentOnceAfterTheThreshold) {
  Start();
  PollAt(10);
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(20);  // recorded
  PollAt(49);
  EXPECT_TRUE(sent.empty());
  PollAt(50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->EventType, "assetService");
  EXPECT_EQ(sent[0]->TxnID, "first-txn");
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
  EXPECT_TRUE(log.Contains("Sending asset service data {CreateTimeUTC:"));
  EXPECT_TRUE(log.Contains(" CreatedBy:/agent/plugin/vexmoors Services:[{Name:cron.service "));
  for (int64_t t : {60, 200}) PollAt(t);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus, "stopped");

  // The next message goes under a new transaction id.
  SetListing(fixture("systemctl-all.txt"));
  PollAt(210);
  PollAt(240);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1]->TxnID, "first-txn");
  EXPECT_EQ(sent[1]->TxnID.size(), 36u);
}

TEST_F(ServiceWatcherTest, ARestartComparesAgainstTheSnapshotFile) {
  Start();
  PollAt(10);
  Stop();
  EXPECT_TRUE(log.Contains("Closing listener for service Listener : "));

  // Stopped while the plugin was down: reported after the threshold, nothing else is.
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  sleeps = 0;
  Start("second-txn");
  PollAt(100);
  PollAt(130);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
}

TEST_F(ServiceWatcherTest, NewServicesAreMarkedOnceAndRemovedOnesSentAsDeleted) {
  event.API.PollingIntervalInSec = 5;
  event.API.ThresholdServiceInSec = 10;
  event.API.DiscardServices = {"CUPS.SERVICE"};
  Start();
  EXPECT_EQ(lastInterval.load(), 5);
  std::string listing = fixture("systemctl-all.txt") +
                        "  extra.service loaded active running Extra\n";
  SetListing(listing);
  PollAt(5);
  EXPECT_TRUE(log.Contains("New Service added : {extra.service extra"));
  PollAt(15);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]->EventDataBytes.find(R"("serviceName":"extra.service","displayName":"extra","isNewService":true,"serviceStatus":"running")"),
            std::string::npos)
      << sent[0]->EventDataBytes;

  listing = withLine(listing, "extra.service", "  extra.service loaded inactive dead Extra");
  listing = withLine(listing, "cups.service", "  cups.service loaded active running CUPS");
  SetListing(listing);
  PollAt(20);
  PollAt(30);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1]->EventDataBytes.find(R"("serviceName":"extra.service","displayName":"extra","isNewService":false,"serviceStatus":"stopped")"),
            std::string::npos);
  EXPECT_EQ(sent[1]->EventDataBytes.find("cups"), std::string::npos);  // discarded

  SetListing(fixture("systemctl-all.txt"));
  PollAt(35);
  PollAt(45);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2]->EventDataBytes.find(R"("serviceName":"extra.service","displayName":"extra","isNewService":false,"serviceStatus":"DELETE")"),
            std::string::npos);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).count("extra.service"), 0u);
}

TEST_F(ServiceWatcherTest, AHangingListingDoesNotHoldTheWatcherAtCancellation) {
  Start();
  bin.Write("hang", "");
  clock->seconds = 10;
  ASSERT_TRUE(ticks.Send(common::sync::Background(), 1));
  // The poll is now waiting for systemctl, which never ends by itself.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(bin / "hanging"); }));
  Stop();
  EXPECT_TRUE(log.Contains("Unable to take current linux service snapshot context canceled"));
  EXPECT_TRUE(log.Contains("Main context closed. Evnt "));
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace events::service
