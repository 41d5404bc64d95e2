// What a stop, a reload or a failure may never wait for: sleeping watchers, a stalled agent, a
// silent command peer. The bounds are generous; what they catch is a wait of a whole watcher
// interval, a minute or forever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/sync/time_limits.h"
#include "e2e/agent_link_fixture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The daemon aims at 2 seconds; the bound leaves room for a sanitizer build on two busy cores and
// still catches a wait for the slow watcher's minute.
constexpr auto kQuick = 15s;

using support::ColdStartEvents;
using support::ColdStartsAtOnce;
using support::DaemonConfig;
using support::DiskEvent;

TEST(AgentLinkBounds, ReloadAndInterruptDoNotWaitForSleepingWatchersOrAStalledAgent) {
  // The agent accepts every event and never answers.
  auto events = ColdStartEvents();
  events.insert(events.begin(), {DiskEvent("/fast", 1), DiskEvent("/slow", 60)});
  AgentLink link(DaemonConfig(events, ColdStartsAtOnce), {"--mode", "silent"});
  std::filesystem::create_directories(link.Dir() / "sys/block/sda");
  ScopedEnv sys("HOST_SYS", link.Dir() / "sys");
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(2));
  std::filesystem::create_directories(link.Dir() / "sys/block/sdb");
  // The two cold starts and the disk change: each delivery now hangs on the silent agent.
  ASSERT_TRUE(link.WaitRequests(3)) << link.Requests().size() << " requests; log:\n"
                                    << link.LogText();

  auto reloaded = Clock::now();
  ASSERT_THAT(link.Post("/vexmoors/config/refresh").bytes, HasSubstr("RELOADED"));
  ASSERT_TRUE(link.WaitLog("Config reloaded. new client context started", kGenerous));
  EXPECT_LT(Clock::now() - reloaded, kQuick)
      << "the new generation must not wait for the old one's sleep";

  auto interrupted = Clock::now();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  EXPECT_LT(Clock::now() - interrupted, kQuick);
}

TEST(AgentLinkBounds, InterruptDoesNotWaitForASilentCommandPeer) {
  AgentLink link(DaemonConfig());
  link.Start();
  int silent = ConnectUnix(link.CommandSocket);
  ASSERT_GE(silent, 0);
  const std::string partial = "POST /vexmoors/wmi HTTP/1.1\r\n";
  ASSERT_EQ(::send(silent, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));

  auto interrupted = Clock::now();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  EXPECT_LT(Clock::now() - interrupted, kQuick);
  ::close(silent);
}

// The minute is shortened to two seconds through the limits seam; the rule is the same.
TEST(AgentLinkBounds, ACommandConnectionThatNeverCompletesIsClosedAtItsDeadline) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "connection=2s");
  AgentLink link(DaemonConfig());
  link.Start();
  int trickling = ConnectUnix(link.CommandSocket);
  ASSERT_GE(trickling, 0);
  const std::string partial = "POST /vexmoors/wmi HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  ASSERT_EQ(::send(trickling, partial.data(), partial.size(), MSG_NOSIGNAL),
            ssize_t(partial.size()));

  // The next agent command queues behind it, and is served once the stalled one is cut off. The
  // trickle of one byte a while does not extend the deadline.
  auto started = Clock::now();
  std::thread trickle([&] {
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(500ms);
      if (::send(trickling, "d", 1, MSG_NOSIGNAL) != 1) return;
    }
  });
  Answer next = Exchange(link.CommandSocket, CommandRequest("/vexmoors/wmi"));
  trickle.join();
  EXPECT_THAT(next.bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_LT(Clock::now() - started, kGenerous);
  Answer cut = ReadToEnd(trickling);
  EXPECT_THAT(cut.bytes, ::testing::Not(HasSubstr("200 OK")));
  ::close(trickling);
}

// The command socket cannot be created: the agent is told on its event socket, then the daemon ends
// with status 2. Whatever is at the path stays as it was.
TEST(AgentLinkBounds, SocketCreationFailureIsReportedThenStatusTwo) {
  struct Case {
    std::string name;
    std::function<std::string(const support::TempDir&)> prepare;  // gives the command socket path
  } cases[] = {
      {"missing directory", [](const support::TempDir& d) { return d / "missing/cmd.sock"; }},
      {"regular file", [](const support::TempDir& d) { return d.Write("cmd.sock", "keep me"); }},
      {"directory",
       [](const support::TempDir& d) {
         std::filesystem::create_directories(d / "cmd.sock");
         return d / "cmd.sock";
       }},
      {"link",
       [](const support::TempDir& d) {
         std::filesystem::create_symlink(d.Write("target", "keep me"), d / "cmd.sock");
         return d / "cmd.sock";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentLink link(DaemonConfig());
    link.CommandSocket = c.prepare(link.Dir());
    struct stat before {};
    bool existed = ::lstat(link.CommandSocket.c_str(), &before) == 0;
    link.Start(false);
    EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 2);
    ASSERT_TRUE(link.WaitRequests(1));
    const std::string report = link.Requests()[0];
    EXPECT_THAT(report, ::testing::StartsWith("POST /vexmoors/data HTTP/1.1\r\n"));
    EXPECT_EQ(HeaderOf(report, "Pellamore-Plugin-Broker-Path"), "/errors");
    EXPECT_EQ(HeaderOf(report, "X-Request-Id"), "vexmoor-plugin");
    EXPECT_THAT(HeaderOf(report, "Pellamore-Plugin-Task-Body"), HasSubstr(link.CommandSocket));
    EXPECT_THAT(report, ::testing::Not(HasSubstr("Pellamore-Plugin-Resource-Path")));
    struct stat after {};
    EXPECT_EQ(::lstat(link.CommandSocket.c_str(), &after) == 0, existed);
    if (existed) {
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

TEST(AgentLinkBounds, FailureReportToASilentAgentEndsWithinTheExchangeLimit) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "exchange=2s");
  AgentLink link(DaemonConfig(), {"--mode", "silent"});
  link.CommandSocket = link.Dir() / "missing/cmd.sock";
  auto started = Clock::now();
  link.Start(false);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 2);
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_EQ(link.Requests().size(), 1u);
}

}  // namespace
}  // namespace e2e
