// Long runs of the built daemon: what it holds (threads, descriptors, mappings, address space,
// resident memory, from /proc/PID) comes back to its level before a storm of reloads, queries,
// idle connections and error answers. The figures are printed for the README.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"
#include "support/proc_figures.h"
#include "support/sanitized.h"

namespace e2e {
namespace {

using support::ProcFigures;
using support::ReadProcFigures;
using support::ResetPeak;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The margins allowed above the level before a storm. Threads and descriptors come back to it
// (the level may have caught a delivery in flight, so fewer is fine); the allocator may keep a
// little more mapped, and under contention it may open its second (and last) arena during the
// storm, which reserves 64 MiB of address space in two mappings but is not a leak.
void expectBackToLevel(pid_t pid, const ProcFigures& before, const std::string& what) {
  ProcFigures now;
  bool back = Eventually([&] {
    now = ReadProcFigures(pid);
    const bool held = now.threads <= before.threads && now.descriptors <= before.descriptors;
    if (!support::MemoryFiguresAreOwn()) return held;
    return held && now.mappings <= before.mappings + 6 &&
           now.vmSizeKiB <= before.vmSizeKiB + 80 * 1024 &&
           now.vmRSSKiB <= before.vmRSSKiB + 2 * 1024;
  });
  std::cout << "[ figures  ] " << what << "\n  before: " << before.Describe()
            << "\n  after:  " << now.Describe() << std::endl;
  EXPECT_TRUE(back) << what << "\nbefore: " << before.Describe() << "\nafter:  " << now.Describe();
}

TEST(AgentLinkSoak, ReloadStormWithColdStartsLeavesNothingBehind) {
  AgentLink link(DaemonConfig(ColdStartEvents(), ColdStartsAtOnce));
  link.Start();
  const pid_t pid = link.Daemon().Pid();
  std::size_t reloads = 0;
  auto reload = [&] {
    ASSERT_THAT(link.Post("/vexmoors/config/refresh").bytes, HasSubstr("RELOADED"));
    ++reloads;
  };
  // A few generations first: what the process makes once (the timer thread, allocator arenas)
  // is part of its level.
  for (int i = 0; i < 5; i++) reload();
  ASSERT_TRUE(Eventually(
      [&] { return link.CountLog("Config reloaded. new client context started") == reloads; }));
  ASSERT_TRUE(link.WaitRequests(2 * (reloads + 1)));
  const auto before = SettledFigures(pid, kGenerous);
  ASSERT_TRUE(before.has_value());

  for (int i = 0; i < 200; i++) reload();
  ASSERT_TRUE(Eventually(
      [&] { return link.CountLog("Config reloaded. new client context started") == reloads; }));
  // Every generation's two cold starts reached the agent.
  ASSERT_TRUE(link.WaitRequests(2 * (reloads + 1))) << link.Requests().size();
  expectBackToLevel(pid, *before, "200 reloads with cold starts");
}

TEST(AgentLinkSoak, QueriesAndSilentConnectionsLeaveNothingBehind) {
  AgentLink link(DaemonConfig());
  link.Start();
  const pid_t pid = link.Daemon().Pid();
  for (int i = 0; i < 50; i++)
    ASSERT_THAT(link.Post("/vexmoors/wmi").bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The generation's listeners may still be starting on a busy machine.
  const auto before = SettledFigures(pid, kGenerous);
  ASSERT_TRUE(before.has_value());

  for (int i = 0; i < 2000; i++) {
    Answer answer = link.Post("/vexmoors/wmi", "SELECT * FROM Win32_Service");
    ASSERT_THAT(answer.bytes, StartsWith("HTTP/1.1 200 OK\r\n")) << "query " << i;
  }
  for (int i = 0; i < 500; i++) {
    int fd = ConnectUnix(link.CommandSocket);
    ASSERT_GE(fd, 0) << "connection " << i;
    ::close(fd);
  }
  // The silent connections are served (closed) one after another; a query after them is answered.
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  expectBackToLevel(pid, *before, "2,000 WMI queries and 500 silent connections");
}

// Every kind of error answer, over and over. The answers to unreadable requests carry the call
// stack where the error was made; resolving it reads the program's symbol and line tables, which
// may cost memory while the answer is made but must all be given back once it is written.
TEST(AgentLinkSoak, ErrorAnswersLeaveNothingBehind) {
  AgentLink link(DaemonConfig());
  link.Start();
  const pid_t pid = link.Daemon().Pid();
  link.WriteConfig("{ not json");  // every reload fails from now on

  const std::string wmi = "POST /vexmoors/wmi HTTP/1.1\r\n";
  const std::string unreadable =
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
      "Pellamore-Plugin-Error-Code: ErrVexMoorsMsgListener\r\n";
  const std::string failed =
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/json\r\n"
      "Pellamore-Plugin-Broker-Path: /errors\r\n";
  const struct {
    const char* name;
    std::string request, answerStart;
  } kinds[] = {
      {"garbage request", "garbage\r\n\r\n", unreadable},
      {"body in an unknown coding", wmi + "Transfer-Encoding: gzip\r\n\r\nabc", unreadable},
      {"head over 1 MiB", wmi + "X-Big: " + std::string((1 << 20) + 4096, 'y') + "\r\n\r\n",
       unreadable},
      {"failed reload", CommandRequest("/vexmoors/config/refresh"), failed},
      {"failed WMI read", wmi + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", failed},
  };
  auto round = [&](int i) {
    for (const auto& k : kinds) {
      Answer answer = Exchange(link.CommandSocket, k.request);
      ASSERT_THAT(answer.bytes, StartsWith(k.answerStart)) << k.name << ", round " << i;
    }
  };
  // One round first: what the process makes once (allocator arenas, the logger's buffers) is part
  // of its level.
  round(0);
  ASSERT_FALSE(HasFatalFailure());
  const auto before = SettledFigures(pid, kGenerous);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(ResetPeak(pid));

  constexpr int kRounds = 40;
  for (int i = 1; i <= kRounds && !HasFatalFailure(); i++) round(i);
  ASSERT_FALSE(HasFatalFailure());
  // The stack of a thrown-away request is written (its frames resolved natively only: the
  // resolving child executes the program again), and the configuration in force still serves.
  EXPECT_THAT(Exchange(link.CommandSocket, "garbage\r\n\r\n").bytes,
              HasSubstr(support::Emulated() ? "ErrVexMoorsMsgListener\n\t\t" : "handleRequest"));
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, StartsWith("HTTP/1.1 200 OK\r\n"));

  const std::string what =
      std::to_string(kRounds * std::size(kinds)) + " error answers of five kinds";
  expectBackToLevel(pid, *before, what);
  if (!support::MemoryFiguresAreOwn()) return;
  // Tighter than the other storms: resident memory within 1 MiB of its level, and the peak of
  // the whole storm (one answer's resolution at a time) under 8 MiB above it.
  ProcFigures after;
  EXPECT_TRUE(Eventually([&] {
    after = ReadProcFigures(pid);
    return after.vmRSSKiB <= before->vmRSSKiB + 1024;
  })) << "before: "
      << before->Describe() << "\nafter:  " << after.Describe();
  EXPECT_LT(after.vmHWMKiB - before->vmRSSKiB, 8 * 1024)
      << "before: " << before->Describe() << "\nafter:  " << after.Describe();
  std::cout << "[ figures  ] peak " << after.vmHWMKiB - before->vmRSSKiB << " KiB over the "
            << before->vmRSSKiB << " KiB resident before" << std::endl;
}

}  // namespace
}  // namespace e2e
