// The command socket end to end: the daemon between the agent peer and raw command connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "common/sync/time_limits.h"
#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using support::DaemonConfig;

// The head every command answer shares, for a status line and the broker path header (if any).
std::string answerHead(const std::string& statusLine, const std::string& brokerPath, bool persist) {
  return "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\nContent-Type: text/json\r\n" +
         (brokerPath.empty() ? "" : "Pellamore-Plugin-Broker-Path: " + brokerPath + "\r\n") +
         "Pellamore-Plugin-Persist-Data: " + (persist ? "true" : "false") +
         "\r\nX-Request-Id: \r\n\r\n";
}

TEST(AgentLinkCommands, AnswersByExactPathAndKeepsServing) {
  AgentLink link(DaemonConfig());
  link.Start();
  struct Case {
    std::string request, answer;
  } cases[] = {
      {CommandRequest("/vexmoors/wmi", "SELECT * FROM Win32_Service"),
       answerHead("200 OK", "/wmi", false)},
      {CommandRequest("/vexmoors/wmi", "", "GET"), answerHead("200 OK", "/wmi", false)},
      // No route: 404 in the same form, empty body.
      {CommandRequest("/vexmoors/wmi/"), answerHead("404 Not Found", "", false)},
      {CommandRequest("/vexmoors/wmi?a=1"), answerHead("404 Not Found", "", false)},
      {CommandRequest("/elsewhere", std::string(100000, 'x')),
       answerHead("404 Not Found", "", false)},
      // Framing the agent's side accepts: lines ending in LF alone, chunked coding over a length.
      {"POST /vexmoors/wmi HTTP/1.1\nContent-Length: 7\n\nlf body",
       answerHead("200 OK", "/wmi", false)},
      {"POST /vexmoors/wmi HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
       "7\r\nchunked\r\n0\r\n\r\n",
       answerHead("200 OK", "/wmi", false)},
      // Any HTTP/1.x request, a later minor version too.
      {"POST /vexmoors/wmi HTTP/1.2\r\nContent-Length: 0\r\n\r\n",
       answerHead("200 OK", "/wmi", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    Answer answer = Exchange(link.CommandSocket, c.request);
    EXPECT_EQ(answer.bytes, c.answer);
    EXPECT_TRUE(answer.cleanEnd)
        << "the answer must end with a clean end of stream, unread bytes or not";
  }
  EXPECT_TRUE(link.WaitLog("Received wmi query  : SELECT * FROM Win32_Service"));
  EXPECT_TRUE(link.WaitLog("no route for request path /vexmoors/wmi?a=1"));
  EXPECT_TRUE(link.WaitLog("Received wmi query  : lf body"));
  EXPECT_TRUE(link.WaitLog("Received wmi query  : chunked\n"));
}

TEST(AgentLinkCommands, UnreadableAndEmptyConnections) {
  AgentLink link(DaemonConfig());
  link.Start();

  // Opened and closed without a byte: no answer, and the next connection is served.
  int fd = ConnectUnix(link.CommandSocket);
  ASSERT_GE(fd, 0);
  ::close(fd);

  Answer answer = Exchange(link.CommandSocket, "this is not a request\r\n\r\n");
  EXPECT_THAT(answer.bytes, StartsWith("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                                       "Content-Type: text/plain\r\n"
                                       "Pellamore-Plugin-Error-Code: ErrVexMoorsMsgListener\r\n"
                                       "X-Request-Id: \r\n\r\nErrVexMoorsMsgListener"));
  EXPECT_TRUE(answer.cleanEnd);

  // A WMI query whose chunked body breaks off: the body cannot be read.
  fd = ConnectUnix(link.CommandSocket);
  ASSERT_GE(fd, 0);
  const std::string cut =
      "POST /vexmoors/wmi HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab";
  ASSERT_EQ(::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), ssize_t(cut.size()));
  ::shutdown(fd, SHUT_WR);
  answer = ReadToEnd(fd);
  ::close(fd);
  EXPECT_EQ(answer.bytes,
            answerHead("500 Internal Server Error", "/errors", false) + "rqst not read");

  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", false));
}

// The call stack of an error answer is resolved by a child process within a time limit; past it
// the child is killed and reaped, and the answer still goes out whole, every frame unknown but
// for where its code is (the daemon's file, or a shared library's in a dynamic build, the offset
// in it and its build id).
TEST(AgentLinkCommands, ErrorAnswerWhoseStackOutlastsItsLimitHasUnknownFrames) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "stackResolution=1ms");
  AgentLink link(DaemonConfig());
  link.Start();

  Answer answer = Exchange(link.CommandSocket, "garbage\r\n\r\n");
  const std::string head =
      "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\n"
      "Pellamore-Plugin-Error-Code: ErrVexMoorsMsgListener\r\n"
      "X-Request-Id: \r\n\r\nErrVexMoorsMsgListener\n";
  ASSERT_THAT(answer.bytes, StartsWith(head));
  const std::string frame =
      "\t\tunknown \\([-_.a-z0-9]+\\+0x[0-9a-f]+, build id [0-9a-f]{40}\\)\n"
      "\tunknown:0\n";
  EXPECT_THAT(answer.bytes.substr(head.size()),
              MatchesRegex("(" + frame + "){2,}malformed HTTP request: bad method\n"));
  EXPECT_TRUE(answer.cleanEnd);
  EXPECT_TRUE(Eventually([&] { return ChildrenOf(link.Daemon().Pid()).empty(); }));
  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", false));
}

// A request that declares more body than it sends, from a peer that keeps its end open: the answer
// still ends promptly, and the socket serves the next command, instead of both waiting for the
// connection's 60 seconds.
TEST(AgentLinkCommands, ABodyThatNeverComesDoesNotHoldTheAnswersEnd) {
  AgentLink link(DaemonConfig());
  link.Start();
  struct Case {
    std::string request, answerEnd;
  } cases[] = {
      {"POST /vexmoors/config/refresh HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "RELOADED"},
      {"POST /elsewhere HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
       answerHead("404 Not Found", "", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Answer answer = Exchange(link.CommandSocket, c.request, 10s);
    EXPECT_TRUE(answer.bytes.ends_with(c.answerEnd)) << answer.bytes;
    EXPECT_TRUE(answer.cleanEnd) << "the end of the stream waited for the body";
  }
  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", false));
}

// A socket file left behind by an earlier run is replaced.
TEST(AgentLinkCommands, StaleSocketFileIsReplaced) {
  AgentLink link(DaemonConfig());
  {
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, link.CommandSocket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
  }
  link.Start();
  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", false));
}

TEST(AgentLinkCommands, ReloadValidInvalidAndPersistToggled) {
  AgentLink link(DaemonConfig());
  link.Start();

  link.WriteConfig(DaemonConfig({}, R"("enablePluginDataPersist":true)"));
  EXPECT_EQ(link.Post("/vexmoors/config/refresh").bytes,
            answerHead("200 OK", "", true) + "RELOADED");
  EXPECT_TRUE(link.WaitLog("Config reloaded. new client context started"));
  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", true));

  link.WriteConfig("{ not json");
  Answer broken = link.Post("/vexmoors/config/refresh");
  EXPECT_THAT(broken.bytes,
              StartsWith("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                         "Content-Type: text/json\r\nPellamore-Plugin-Broker-Path: /errors\r\n"
                         "Pellamore-Plugin-Persist-Data: true\r\nX-Request-Id: \r\n\r\n"));
  EXPECT_GT(broken.bytes.size(), answerHead("500 Internal Server Error", "/errors", true).size())
      << "the loader's error text is the body";
  // The configuration in force stays, and with it the routes.
  EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", true));
  EXPECT_EQ(link.CountLog("Config reloaded. new client context started"), 1u);
}

TEST(AgentLinkCommands, ShutdownAnswersAfterTheGraceAndExitsZero) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "shutdownGrace=500ms");
  AgentLink link(DaemonConfig());
  link.Start();
  auto asked = std::chrono::steady_clock::now();
  Answer answer = link.Post("/vexmoors/shutdown");
  auto answeredAfter = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(answer.bytes, answerHead("200 OK", "", false) + "STOP NOW");
  EXPECT_TRUE(answer.cleanEnd);
  EXPECT_GE(answeredAfter, 500ms);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
}

TEST(AgentLinkCommands, InterruptEndsWithStatusZeroAndClosesTheSocket) {
  AgentLink link(DaemonConfig());
  link.Start();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  EXPECT_TRUE(
      link.WaitLog("Main Context has been cancelled. All event watcher stopped. Stop client"));
  EXPECT_TRUE(link.WaitLog("Main context has been cancelled. Stop vexmoors server pipe"));
  // Closed once: by the supervisor (which wakes a waiting accept) or by the server itself when it
  // saw the stop first; the other close fails and says so.
  EXPECT_EQ(link.CountLog("Main Context has been cancelled. Closed server listener from client") +
                link.CountLog("INFO   server listener has been closed"),
            1u);
  EXPECT_EQ(link.CountLog("Pipe Error error occured while closing listener: ") +
                link.CountLog("Pipe Error error occured while closing pipe: "),
            1u);
  struct stat st {};
  EXPECT_NE(::lstat(link.CommandSocket.c_str(), &st), 0)
      << "the socket file is removed when closed";
}

// The socket's permission bits with and without the system-only descriptor.
TEST(AgentLinkCommands, OwnerOnlySocketWhenTheDescriptorIsEnabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    AgentLink link(DaemonConfig({}, enabled ? R"("EnableSecDescOnNamedPipe":true)" : ""));
    mode_t old = ::umask(022);
    link.Start();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::lstat(link.CommandSocket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, enabled ? 0600u : 0755u);
    EXPECT_EQ(link.Post("/vexmoors/wmi").bytes, answerHead("200 OK", "/wmi", false));
  }
}

}  // namespace
}  // namespace e2e
