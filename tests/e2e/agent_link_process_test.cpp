// The process watcher end to end: full snapshots and change reports of watched names, as the agent
// peer receives them from the daemon reading the machine's real process table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "support/sleepers.h"

namespace e2e {
namespace {

std::string config(const std::string& api, bool onStart) {
  return R"({"pluginPath":{"shutdown":"/vexmoors/shutdown","wmi":"/vexmoors/wmi",)"
         R"("reloadConfig":"/vexmoors/config/refresh"},"agentPath":{"data":"/vexmoors/data"},)"
         R"("logLevel":"DEBUG","events":[{"name":"procs","type":"process","brokerPath":"/asset/process",)"
         R"("pluginPaths":["/p/proc"],"sendSnapShotOnStartUp":)" +
         std::string(onStart ? "true" : "false") + R"(,"api":)" + api + "}]}";
}

// One payload record as the agent receives it: every key, in order, with the watcher's values.
const std::regex kRecord(
    R"re(\{"createTimeUTC":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)","createdBy":"/agent/plugin/vexmoors",)re"
    R"re("index":(\d+),"name":"((?:[^"\\]|\\.)*)","processID":(\d+),"type":"perfProcess","percentCPUUsage":0,)re"
    R"re("handleCount":0,"threadCount":0,"privateBytes":0,"userName":"","diskReadBytes":0,)re"
    R"re("diskWriteBytes":0,"netSendBytes":0,"netReceiveBytes":0,"workingSetBytes":0,)re"
    R"re("status":"(running|terminated)","modulePath":"((?:[^"\\]|\\.)*)"\})re");

struct Record {
  std::string text, time, name, status, modulePath;
  int index = 0, pid = 0;
};

// The records of a payload array, or a failure when anything else is in it.
std::vector<Record> records(const std::string& payload) {
  std::vector<Record> out;
  EXPECT_TRUE(payload.size() >= 2 && payload.front() == '[' && payload.back() == ']') << payload;
  std::size_t at = 1;
  for (std::sregex_iterator it(payload.begin(), payload.end(), kRecord), end; it != end; ++it) {
    const auto& m = *it;
    EXPECT_EQ(static_cast<std::size_t>(m.position()), at) << "unexpected text at " << at;
    at = static_cast<std::size_t>(m.position() + m.length()) + 1;  // the comma or the ]
    out.push_back({m.str(), m[1], m[4], m[6], m[7], std::stoi(m[3]), std::stoi(m[5])});
  }
  EXPECT_EQ(at, payload.size()) << "unexpected text at the end";
  return out;
}

using support::Sleepers;

TEST(AgentLinkProcess, StartUpFullSnapshotListsEveryProcess) {
  AgentLink link(config(R"({"pollingIntervalInSec":3600})", true));
  link.Start();
  ASSERT_TRUE(link.WaitRequests(1));
  const std::string request = link.Requests()[0];
  EXPECT_THAT(request, ::testing::StartsWith("POST /vexmoors/data HTTP/1.1\r\n"));
  EXPECT_EQ(HeaderOf(request, "Pellamore-Plugin-Broker-Path"), "/asset/process");
  EXPECT_EQ(HeaderOf(request, "Pellamore-Plugin-Resource-Path"), "/p/proc");
  // The watcher's records carry no transaction id of their own.
  EXPECT_EQ(HeaderOf(request, "X-Request-Id"), "");

  const auto list = records(HeaderOf(request, "Pellamore-Plugin-Task-Body"));
  ASSERT_GT(list.size(), 2u);
  bool daemonSeen = false, initSeen = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].index, static_cast<int>(i));
    EXPECT_EQ(list[i].status, "running");
    // The daemon itself, its name longer than the kernel's 15 bytes: completed from the
    // command line.
    if (list[i].name == "platform-viduvuda-ravadi" &&
        std::filesystem::path(list[i].modulePath).filename() == "platform-viduvuda-ravadi") {
      daemonSeen = true;
    }
    initSeen = initSeen || list[i].pid == 1;
  }
  // Under emulation the kernel names the emulator as the daemon's program and command.
  if (!support::Emulated()) {
    EXPECT_TRUE(daemonSeen);
  }
  EXPECT_TRUE(initSeen);
}

TEST(AgentLinkProcess, ChangeReportsForWatchedNames) {
  const std::string watched = "pw" + std::to_string(::getpid());
  const std::string unwatched = "px" + std::to_string(::getpid());
  AgentLink link(
      config(R"({"pollingIntervalInSec":1,"alertServices":[")" + watched + R"("]})", false));
  Sleepers sleepers(link.Dir());
  const pid_t first = sleepers.Start(watched);
  const pid_t second = sleepers.Start(watched);
  link.Start();

  ASSERT_TRUE(link.WaitRequests(1));
  auto report = records(HeaderOf(link.Requests()[0], "Pellamore-Plugin-Task-Body"));
  ASSERT_EQ(report.size(), 2u);
  std::map<int, Record> byPid;
  for (const auto& r : report) {
    EXPECT_EQ(r.name, watched);
    EXPECT_EQ(r.status, "running");
    EXPECT_EQ(r.modulePath, link.Dir() / watched);
    byPid[r.pid] = r;
  }
  ASSERT_TRUE(byPid.contains(first) && byPid.contains(second));

  // A process of another name starts and ends: no report.
  const pid_t other = sleepers.Start(unwatched);
  auto cycles = link.CountLog("Received event in default");
  ASSERT_TRUE(Eventually([&] { return link.CountLog("Received event in default") >= cycles + 2; }));
  sleepers.Stop(other);
  cycles = link.CountLog("Received event in default");
  ASSERT_TRUE(Eventually([&] { return link.CountLog("Received event in default") >= cycles + 2; }));
  EXPECT_EQ(link.Requests().size(), 1u);

  // One of the two ends: one "terminated" record with the values of the earlier report.
  sleepers.Stop(second);
  ASSERT_TRUE(link.WaitRequests(2));
  auto ended = records(HeaderOf(link.Requests()[1], "Pellamore-Plugin-Task-Body"));
  ASSERT_EQ(ended.size(), 1u);
  std::string want = byPid[second].text;
  want.replace(want.find("\"status\":\"running\""), 18, "\"status\":\"terminated\"");
  EXPECT_EQ(ended[0].text, want);
}

}  // namespace
}  // namespace e2e
