// What one command connection can make the daemon read and hold: heads over 1 MiB (counting the
// cost of each line) and bodies over 16 MiB are refused, the memory a request took goes back to
// the system, and the daemon keeps serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "e2e/agent_link_fixture.h"
#include "support/proc_figures.h"
#include "support/sanitized.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t MiB = 1 << 20;
const std::string kWMI = "POST /vexmoors/wmi HTTP/1.1\r\n";
constexpr char kUnreadable[] =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Pellamore-Plugin-Error-Code: ErrVexMoorsMsgListener\r\n";
constexpr char kBodyNotRead[] =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/json\r\n"
    "Pellamore-Plugin-Broker-Path: /errors\r\n";

// Sends prefix, unit repeated over filler bytes, then suffix, until the daemon stops taking them.
void flood(int fd, const std::string& prefix, const std::string& unit, std::size_t filler,
           const std::string& suffix) {
  auto sendAll = [fd](const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= std::size_t(sent);
    }
    return true;
  };
  std::string block;
  while (block.size() < 64 * 1024) block += unit;
  if (!sendAll(prefix.data(), prefix.size())) return;
  for (std::size_t left = filler; left > 0;) {
    std::size_t n = std::min(left, block.size());
    if (!sendAll(block.data(), n)) return;
    left -= n;
  }
  sendAll(suffix.data(), suffix.size());
}

TEST(AgentLinkLimits, OversizedRequestsAreRefusedAndTheirMemoryGivenBack) {
  AgentLink link(DaemonConfig());
  link.Start();
  const pid_t pid = link.Daemon().Pid();
  // One error answer first: what the first one makes once (the allocator's growth for an answer
  // with a call stack) is part of the level, not what a request costs.
  ASSERT_THAT(Exchange(link.CommandSocket, "this is not a request\r\n\r\n").bytes,
              StartsWith(kUnreadable));
  const std::string chunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";
  struct Case {
    std::string name, prefix, unit;
    std::size_t filler;
    std::string suffix, answerStart;
    long peakRiseKiB;  // at most
  } cases[] = {
      // Just within the limit: read, answered, and no dearer than the bytes it brought.
      {"5,000 header lines of 128 bytes", kWMI, "X-Line: " + std::string(118, 'v') + "\r\n",
       5000 * 128, "Content-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n", 8 * 1024},
      {"48 MiB header line", kWMI + "X-Big: ", "y", 48 * MiB, "\r\n\r\n", kUnreadable, 8 * 1024},
      {"100,000 short header lines", kWMI, "X-Line: 12\r\n", 100000 * 12, "\r\n", kUnreadable,
       8 * 1024},
      {"declared body over 16 MiB", kWMI + "Content-Length: 16777217\r\n\r\n", "b", 17 * MiB, "",
       kUnreadable, 8 * 1024},
      // The head is read; the body fails at 16 MiB while the WMI handler reads it.
      {"48 MiB chunked body", kWMI + "Transfer-Encoding: chunked\r\n\r\n", chunk, 48 * MiB,
       "0\r\n\r\n", kBodyNotRead, 36 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(support::ResetPeak(pid));
    const support::ProcFigures before = support::ReadProcFigures(pid);

    int fd = ConnectUnix(link.CommandSocket);
    ASSERT_GE(fd, 0);
    std::thread sender([&] { flood(fd, c.prefix, c.unit, c.filler, c.suffix); });
    Answer answer = ReadToEnd(fd);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    EXPECT_THAT(answer.bytes, StartsWith(c.answerStart));

    const support::ProcFigures after = support::ReadProcFigures(pid);
    std::cout << "[ figures  ] " << c.name << ": peak " << after.vmHWMKiB - before.vmRSSKiB
              << " KiB over the " << before.vmRSSKiB << " KiB resident before" << std::endl;
    // Still serving.
    EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
    if (!support::MemoryFiguresAreOwn()) continue;
    EXPECT_LE(after.vmHWMKiB - before.vmRSSKiB, c.peakRiseKiB)
        << "before: " << before.Describe() << "\nafter: " << after.Describe();
    // What the request took is given back.
    EXPECT_TRUE(Eventually([&] {
      return support::ReadProcFigures(pid).vmRSSKiB <= before.vmRSSKiB + 2048;
    })) << "before: "
        << before.Describe() << "\nnow: " << support::ReadProcFigures(pid).Describe();
  }
}

}  // namespace
}  // namespace e2e
