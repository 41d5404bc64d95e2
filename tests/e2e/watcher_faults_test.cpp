// Watchers whose outside programs misbehave, end to end: the daemon goes on serving, a reload and
// an interrupt end the programs it started, and no child is ever left behind. Each test prints
// its figures on lines starting with "figures:".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"
#include "events/software/testing/fake_package_managers.h"
#include "support/daemon_config.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Pids the fake programs wrote, one per line, into a file.
std::vector<int> pidsIn(const std::string& path) {
  std::vector<int> pids;
  std::istringstream lines(support::ReadFile(path).value_or(""));
  for (int pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

struct ListingFault {
  const char* name;
  // The body of a fake dpkg-query; $pids is a file it appends its own pid (and its children's) to.
  const char* script;
};

void PrintTo(const ListingFault& fault, std::ostream* out) { *out << fault.name; }

class MisbehavingPackageManager : public ::testing::TestWithParam<ListingFault> {};

TEST_P(MisbehavingPackageManager, DaemonGoesOnAndLeavesNoChildBehind) {
  const ListingFault fault = GetParam();
  events::software::testing::FakePackageManagers fakes;  // bash, grep and sleep
  support::TempDir programs;
  const std::string pidFile = programs / "pids";
  const std::string dpkg =
      programs.Write("bin/dpkg-query",
                     "#!/bin/bash\npids='" + pidFile + "'\necho $$ >> \"$pids\"\n" + fault.script);
  ::chmod(dpkg.c_str(), 0755);
  ScopedEnv path("PATH", programs / "bin" + ":" + fakes.Bin());

  AgentLink link(support::DaemonConfig({support::EventJSON(
      {.name = "software",
       .type = "linuxInstalledSoftware",
       .brokerPath = "/asset/software",
       .api = R"({"pollingIntervalInSec":1,"thresholdFreqServiceInMultiples":1})"})}));
  link.Start();
  const pid_t daemon = link.Daemon().Pid();
  std::size_t mostChildren = 0;
  auto sampleChildren = [&] { mostChildren = std::max(mostChildren, ChildrenOf(daemon).size()); };

  // Several reloads, each while a listing program runs (or has just run). The pids written before
  // the last reload are all of ended generations; the new generation's program may start (and
  // write its own) before the test reads the file again.
  const int reloads = 3;
  std::vector<int> old;
  for (int i = 1; i <= reloads; ++i) {
    ASSERT_TRUE(Eventually([&] { return pidsIn(pidFile).size() >= std::size_t(i); }))
        << "listing " << i << " never started; log:\n"
        << link.LogText();
    sampleChildren();
    EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    old = pidsIn(pidFile);
    Answer reload = link.Post("/vexmoors/config/refresh");
    EXPECT_TRUE(reload.bytes.ends_with("RELOADED")) << reload.bytes;
    sampleChildren();
  }
  // A program of an ended generation is gone, with its children; a live one is the daemon's only
  // child.
  EXPECT_TRUE(Eventually([&] { return std::all_of(old.begin(), old.end(), gone); }));
  sampleChildren();
  EXPECT_LE(mostChildren, 1u);

  const auto interrupted = Clock::now();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - interrupted);
  EXPECT_LT(took, kStopsAtOnce);
  const auto all = pidsIn(pidFile);
  EXPECT_TRUE(Eventually([&] { return std::all_of(all.begin(), all.end(), gone); }))
      << "a listing program outlived the daemon";
  std::cout << "figures: package manager " << fault.name << ": " << all.size()
            << " listing processes over " << reloads << " reloads, at most " << mostChildren
            << " child at a time, none left; SIGINT to exit " << took.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(
    WatcherFaults, MisbehavingPackageManager,
    ::testing::Values(
        // Hangs, with a child of its own holding the output pipes.
        ListingFault{"hangs", "sleep 3600 &\necho $! >> \"$pids\"\nwait\n"},
        // 100 MiB of well-formed lines, far over what the watcher reads.
        ListingFault{"prints_100_MiB",
                     "/usr/bin/yes \"'pkg\t1.0\tsomeone'\" | /usr/bin/head -c 104857600\n"},
        // Fails, saying why on standard error.
        ListingFault{"exits_1", "echo 'dpkg-query: error: database is locked' >&2\nexit 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
