// The service watcher's bus connection under a storm of signals from a real systemd: a service in
// a crash loop restarted some fifty times a second while the daemon polls every ten seconds. The
// manager must never queue signals for the daemon, so its own memory stays flat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e/agent_link_fixture.h"
#include "support/real_parts.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// How long the storm lasts: short by default, so that the suite stays quick; longer runs by hand.
std::chrono::seconds stormLength() {
  const char* text = std::getenv("VIDUVUDA_RAVADI_STORM_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

// Resident memory of a process in KiB, from its status file; -1 when it cannot be read.
long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST(RealServiceStorm, TheManagersMemoryStaysFlatUnderARestartStorm) {
  support::TempDir units;
  units.Write("storm-test.target", "[Unit]\nDescription=Storm test\nAfter=storm.service\n");
  // Restarted at once each time it ends, with no start limit: a crash loop.
  units.Write("storm.service",
              "[Unit]\nStartLimitIntervalSec=0\n"
              "[Service]\nExecStart=/bin/true\nRestart=always\nRestartSec=1ms\n");
  AgentLink link(support::DaemonConfig(
      {support::EventJSON({.name = "services",
                           .type = "service",
                           .brokerPath = "/asset/service",
                           .pluginPaths = {"/p/service"},
                           .api = R"({"pollingIntervalInSec":10,"thresholdServiceInSec":1})"})}));
  // Declared after the daemon's link: the namespace, and the daemon in it, end first.
  std::optional<support::real::Namespace> manager;
  manager.emplace(
      support::real::NamespaceOptions{.units = units.Path(), .target = "storm-test.target"});
  if (manager->Unavailable()) GTEST_SKIP() << "no private systemd: " << *manager->Unavailable();
  link.Launcher = manager->Enter();
  link.Start();
  // The first poll connects to the manager and subscribes.
  ASSERT_TRUE(link.WaitPolls(1, 60s)) << link.LogText();

  ASSERT_EQ(manager->Run({"systemctl", "start", "--no-block", "storm.service"}).status, 0);
  // The manager's own growth from running the loop comes first; what follows would be queued.
  std::this_thread::sleep_for(3s);
  const long before = residentKiB(manager->Pid());
  ASSERT_GT(before, 0);
  auto restarts = [&] {
    const auto shown = manager->Run({"systemctl", "show", "-P", "NRestarts", "storm.service"});
    return std::atol(shown.output.c_str());
  };
  const long restartsBefore = restarts();
  const auto length = stormLength();
  std::this_thread::sleep_for(length);
  const long after = residentKiB(manager->Pid());
  const long rate = (restarts() - restartsBefore) / length.count();
  manager->Run({"systemctl", "stop", "storm.service"});

  std::cout << "manager VmRSS " << before << " KiB -> " << after << " KiB over " << length.count()
            << " s, " << rate << " restarts a second\n";
  // A storm this test did not make proves nothing.
  EXPECT_GE(rate, 20) << "restarts a second";
  EXPECT_LT(after - before, 4 * 1024) << "KiB of growth; console:\n" << manager->Console();
  EXPECT_EQ(link.CountLog("Exception"), 0u) << link.LogText();
}

}  // namespace
}  // namespace e2e
