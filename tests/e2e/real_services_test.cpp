// The service watcher against a real systemd: the daemon runs inside a private namespace whose
// PID 1 is the machine's systemd over test units (tests/support/real/real-parts), and reads the
// real systemctl listing and unit files there.
#include "e2e/real_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/sync/time_limits.h"
#include "e2e/agent_link_fixture.h"
#include "support/real_parts.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// The test units: the target starts svc-a, svc-b and bad (which fails); stopped, flaky and flap
// (restarted until its start limit) are loaded (the target is ordered after them) and not started.
void writeUnits(const support::TempDir& units) {
  units.Write("real-test.target",
              "[Unit]\nDescription=Test units\nWants=svc-a.service svc-b.service bad.service\n"
              "After=stopped.service flaky.service flap.service\n");
  units.Write("svc-a.service", std::string("[Unit]\nDescription=Sleeper a\n") + kSleeper);
  units.Write("svc-b.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  units.Write("stopped.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  units.Write("bad.service", "[Service]\nType=oneshot\nExecStart=/bin/false\n");
  units.Write("flaky.service", "[Service]\nType=oneshot\nExecStart=/bin/sh -c 'exit 3'\n");
  units.Write(
      "flap.service",
      "[Unit]\nStartLimitIntervalSec=100\nStartLimitBurst=4\n"
      "[Service]\nExecStart=/bin/sh -c 'sleep 0.3; exit 1'\nRestart=always\nRestartSec=200ms\n");
}

std::string realServicesConfig() {
  return support::DaemonConfig({support::EventJSON(
      {.name = "services",
       .type = "service",
       .brokerPath = "/asset/service",
       .pluginPaths = {"/p/service"},
       .api =
           R"({"pollingIntervalInSec":1,"thresholdServiceInSec":1,"thresholdFreqServiceInMultiples":2})"})});
}

class RealServices : public ::testing::Test {
 protected:
  void SetUp() override {
    writeUnits(units_);
    manager_.emplace(
        support::real::NamespaceOptions{.units = units_.Path(), .target = "real-test.target"});
    if (manager_->Unavailable()) GTEST_SKIP() << "no private systemd: " << *manager_->Unavailable();
    link_.Launcher = manager_->Enter();
  }
  void TearDown() override {
    if (!manager_->Unavailable() && HasFailure())
      std::cout << "systemd console:\n" << manager_->Console();
  }

  void systemctl(const std::vector<std::string>& args, bool mayFail = false) {
    std::vector<std::string> command{"systemctl"};
    command.insert(command.end(), args.begin(), args.end());
    auto done = manager_->Run(command);
    if (!mayFail) {
      ASSERT_EQ(done.status, 0) << done.output;
    }
  }
  std::string snapshotFile() const { return link_.Dir() / "service_snapshot.json"; }

  support::TempDir units_;
  AgentLink link_{realServicesConfig()};
  // Declared after the daemon's link: the namespace, and the daemon in it, end first.
  std::optional<support::real::Namespace> manager_;
};

// The agent's environment may ask systemctl for colours, links and a pager even on a pipe; the
// listing the daemon runs is plain whatever it holds, so every service is read.
TEST_F(RealServices, AnEnvironmentAskingForColoursStillListsEveryService) {
  ScopedEnv colours("SYSTEMD_COLORS", "1");
  ScopedEnv links("SYSTEMD_URLIFY", "1");
  ScopedEnv pager("SYSTEMD_PAGER", "cat");
  ScopedEnv less("SYSTEMD_LESS", "FRXMK");
  link_.Start();
  ASSERT_TRUE(link_.WaitPolls(2)) << link_.LogText();
  const std::string first = support::ReadFile(snapshotFile()).value_or("");
  for (const std::string& service :
       {serviceJSON("svc-a.service", "running", false, "/bin/sleep infinity", "exec", "nobody"),
        serviceJSON("svc-b.service", "running"),
        serviceJSON("bad.service", "failed", false, "/bin/false", "oneshot"),
        serviceJSON("stopped.service", "stopped")}) {
    EXPECT_THAT(first, HasSubstr(service));
  }
}

TEST_F(RealServices, EachChangeIsReportedOnceAfterItSettledWithTheUnitFileValues) {
  link_.Start();
  // The first start writes the snapshot and sends nothing; the failed unit, whose listing line
  // starts with a bullet, reads as failed.
  ASSERT_TRUE(link_.WaitPolls(2)) << link_.LogText();
  EXPECT_TRUE(link_.Requests().empty());
  const std::string first = support::ReadFile(snapshotFile()).value_or("");
  EXPECT_THAT(first, HasSubstr(R"("svc-a.service":)" + serviceJSON("svc-a.service", "running",
                                                                   false, "/bin/sleep infinity",
                                                                   "exec", "nobody")));
  EXPECT_THAT(first, HasSubstr(R"("bad.service":)" + serviceJSON("bad.service", "failed", false,
                                                                 "/bin/false", "oneshot")));
  EXPECT_THAT(first,
              HasSubstr(R"("stopped.service":)" + serviceJSON("stopped.service", "stopped")));

  struct Step {
    std::string what;
    std::function<void()> act;
    std::string expected;  // the one service of the report
  };
  const Step steps[] = {
      {"stopped",
       [&] {
         systemctl({"stop", "svc-a.service"});
       },
       serviceJSON("svc-a.service", "stopped", false, "/bin/sleep infinity", "exec", "nobody")},
      {"started",
       [&] {
         systemctl({"start", "stopped.service"});
       },
       serviceJSON("stopped.service", "running")},
      {"failing",
       [&] {
         systemctl({"start", "flaky.service"}, true);
       },
       serviceJSON("flaky.service", "failed", false, "/bin/sh -c 'exit 3'", "oneshot")},
      {"new unit file, daemon-reload, start",
       [&] {
         units_.Write("fresh.service", kSleeper);
         systemctl({"daemon-reload"});
         systemctl({"start", "fresh.service"});
       },
       serviceJSON("fresh.service", "running", true, "/bin/sleep infinity", "exec", "nobody")},
      {"stopped, unit file removed, daemon-reload",
       [&] {
         systemctl({"stop", "fresh.service"});
         std::filesystem::remove(units_ / "fresh.service");
         systemctl({"daemon-reload"});
       },
       serviceJSON("fresh.service", "DELETE", false, "/bin/sleep infinity", "exec", "nobody")},
  };
  std::size_t sent = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto changed = std::chrono::steady_clock::now();
    step.act();
    ASSERT_TRUE(link_.WaitRequests(sent + 1)) << link_.LogText();
    // Held until it settled: thresholdServiceInSec after the poll that saw it.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, 1s);
    const std::string request = link_.Requests()[sent++];
    EXPECT_EQ(HeaderOf(request, "Pellamore-Plugin-Broker-Path"), "/asset/service");
    EXPECT_EQ(servicesOf(request), step.expected);
  }
  // Nothing is sent twice.
  ASSERT_TRUE(link_.WaitPolls(3));
  EXPECT_EQ(link_.Requests().size(), sent);

  // A restart with the snapshot file reports only what changed while the daemon was down.
  EXPECT_THAT(link_.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
  ASSERT_EQ(link_.Daemon().WaitExit(kGenerous), 0);
  systemctl({"stop", "svc-b.service"});
  link_.Start();
  ASSERT_TRUE(link_.WaitRequests(sent + 1)) << link_.LogText();
  EXPECT_EQ(servicesOf(link_.Requests()[sent++]), serviceJSON("svc-b.service", "stopped"));
  ASSERT_TRUE(link_.WaitPolls(3));
  EXPECT_EQ(link_.Requests().size(), sent);
  EXPECT_THAT(link_.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
  EXPECT_EQ(link_.Daemon().WaitExit(kGenerous), 0);
}

// The services arrays of the reports of one scripted run against a fresh manager, with the reuse
// of listings on or off; with reuse on, also whether idle polls left the snapshot file alone (it
// is replaced, a new inode, whenever a listing is taken).
struct ScriptRun {
  std::optional<std::string> unavailable;
  std::vector<std::string> reports;
  std::string snapshot;  // the snapshot file at the end
  bool idleKeptTheFile = false;
};

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

ScriptRun runScript(bool reuse) {
  support::TempDir units;
  writeUnits(units);
  std::optional<ScopedEnv> off;
  if (!reuse) off.emplace("VIDUVUDA_RAVADI_SERVICE_REUSE", "off");
  // The safety net every two seconds, so that it runs through the whole script: it must find
  // the manager's units and the unit files as the last listing saw them whenever nothing changed.
  ScopedEnv refresh(common::sync::kTimeLimitsVariable, "serviceRefresh=2s");
  // systemctl marks failed units with "*" instead of a bullet in this locale; the listing must
  // still see them (bad.service fails from the start).
  ScopedEnv locale("LANG", "C");
  AgentLink link(realServicesConfig());
  support::real::Namespace manager({.units = units.Path(), .target = "real-test.target"});
  ScriptRun run;
  run.unavailable = manager.Unavailable();
  if (run.unavailable) return run;
  link.Launcher = manager.Enter();
  auto systemctl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command{"systemctl"};
    command.insert(command.end(), args.begin(), args.end());
    manager.Run(command);
  };
  link.Start();
  EXPECT_TRUE(link.WaitPolls(2)) << link.LogText();
  struct Step {
    std::function<void()> act;
    std::string last;  // the services of the report that ends the step
  };
  const Step steps[] = {
      {[&] {
         systemctl({"stop", "svc-a.service"});
       },
       serviceJSON("svc-a.service", "stopped", false, "/bin/sleep infinity", "exec", "nobody")},
      {[&] {
         systemctl({"start", "stopped.service"});
       },
       serviceJSON("stopped.service", "running")},
      {[&] {
         systemctl({"start", "flaky.service"});
       },
       serviceJSON("flaky.service", "failed", false, "/bin/sh -c 'exit 3'", "oneshot")},
      {[&] {
         units.Write("fresh.service", kSleeper);
         systemctl({"daemon-reload"});
         systemctl({"start", "fresh.service"});
       },
       serviceJSON("fresh.service", "running", true, "/bin/sleep infinity", "exec", "nobody")},
      {[&] {
         systemctl({"stop", "fresh.service"});
         std::filesystem::remove(units / "fresh.service");
         systemctl({"daemon-reload"});
       },
       serviceJSON("fresh.service", "DELETE", false, "/bin/sleep infinity", "exec", "nobody")},
      // Restarted by the manager itself until its start limit, then failed: changes no command
      // of ours made.
      {[&] {
         systemctl({"start", "flap.service"});
       },
       serviceJSON("flap.service", "failed", false, "/bin/sh -c 'sleep 0.3; exit 1'")},
      // The manager re-executed (its connections dropped), then a change.
      {[&] {
         systemctl({"daemon-reexec"});
         EXPECT_TRUE(link.WaitPolls(2));
         systemctl({"start", "svc-a.service"});
       },
       serviceJSON("svc-a.service", "running", false, "/bin/sleep infinity", "exec", "nobody")},
      // A unit file edited without a reload: the listing reads unit files itself.
      {[&] { units.Write("svc-b.service", "[Service]\nType=exec\nExecStart=/bin/sleep 1000\n"); },
       serviceJSON("svc-b.service", "running", false, "/bin/sleep 1000", "exec")},
  };
  std::size_t number = 0;
  for (const auto& step : steps) {
    // Progress on the test's output, which ctest shows should the test run out of time.
    std::fprintf(stderr, "reuse %s: step %zu\n", reuse ? "on" : "off", ++number);
    step.act();
    EXPECT_TRUE(support::Eventually([&] {
      const auto requests = link.Requests();
      return !requests.empty() && servicesOf(requests.back()) == step.last;
    })) << step.last
        << "\n"
        << link.LogText();
  }
  EXPECT_TRUE(link.WaitPolls(3));
  for (const auto& request : link.Requests()) run.reports.push_back(servicesOf(request));
  run.snapshot = support::ReadFile(link.Dir() / "service_snapshot.json").value_or("");
  if (reuse) {
    // Idle polls across more than one safety-net check leave the file alone.
    const ino_t before = inodeOf(link.Dir() / "service_snapshot.json");
    EXPECT_TRUE(link.WaitPolls(5));
    run.idleKeptTheFile = before != 0 && inodeOf(link.Dir() / "service_snapshot.json") == before;
  }
  EXPECT_THAT(link.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  return run;
}

// The reports of a run without those of the flapping service before its last one: where polls
// fall within its restarts decides which passing states are seen, in either mode.
std::vector<std::string> withoutPassingFlaps(std::vector<std::string> reports) {
  std::size_t lastFlap = reports.size();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].find(R"("flap.service")") != std::string::npos) lastFlap = i;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i == lastFlap || reports[i].find(R"("flap.service")") == std::string::npos)
      out.push_back(reports[i]);
  }
  return out;
}

// The same changes give the same reports whether idle polls take the last listing again or list.
TEST(RealServicesReuse, GivesTheReportsOfAListingAtEveryPoll) {
  const ScriptRun listing = runScript(false);
  if (listing.unavailable) GTEST_SKIP() << "no private systemd: " << *listing.unavailable;
  const ScriptRun reusing = runScript(true);
  EXPECT_EQ(withoutPassingFlaps(listing.reports).size(), 8u);
  EXPECT_EQ(withoutPassingFlaps(reusing.reports), withoutPassingFlaps(listing.reports));
  EXPECT_THAT(listing.snapshot,
              HasSubstr(R"("svc-b.service":)" +
                        serviceJSON("svc-b.service", "running", false, "/bin/sleep 1000", "exec")));
  EXPECT_THAT(listing.snapshot,
              HasSubstr(R"("bad.service":)" +
                        serviceJSON("bad.service", "failed", false, "/bin/false", "oneshot")));
  EXPECT_EQ(reusing.snapshot, listing.snapshot);
  EXPECT_TRUE(reusing.idleKeptTheFile);
}

}  // namespace
}  // namespace e2e
