// The command server inside the test process: who may connect to an owner-only socket, how a
// failing accept is retried, and what a stop does not wait for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/sync/time_limits.h"
#include "events/disk/testing/sys_tree.h"
#include "handler/agent_peer_process.h"
#include "handler/server_fixture.h"
#include "support/built_program.h"
#include "support/counted_sleeper.h"
#include "support/eventually.h"
#include "support/hung_frame_resolver.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace handler {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ServerFixture;

// A connected socket to path ("@" for an abstract name), or -1. Only system calls: it also runs in
// a forked child.
int connectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = sizeof(sa_family_t) + path.size() + 1;
  if (path[0] == '@') {
    addr.sun_path[0] = '\0';
    len = sizeof(sa_family_t) + path.size();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr char kWMIRequest[] = "POST /wmi HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";

// Sends the WMI request on fd and reads the answer to its end (bounded); gives the byte count, or
// -1 when the connection broke. Only system calls and a stack buffer.
long exchangeCount(int fd) {
  if (::send(fd, kWMIRequest, sizeof kWMIRequest - 1, MSG_NOSIGNAL) < 0) return -1;
  long total = 0;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return -1;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return -1;
    if (n == 0) return total;
    total += n;
  }
}

model::Config commandConfig(bool ownerOnly) {
  model::Config cfg;
  cfg.PluginPath.WMI = "/wmi";
  cfg.EnableSecDescOnNamedPipe = ownerOnly;
  return cfg;
}

std::string abstractName(const char* what) {
  return "@command-server-test-" + std::to_string(::getpid()) + "-" + what;
}

// Whether a socket listens on the abstract name ("@..."), as the kernel lists it: the server logs
// that it starts before it listens, so a connect right after that line may still be refused.
bool listeningOn(const std::string& name) {
  constexpr char kAcceptingFlag[] = "00010000";
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state, inode, path;
    if (fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> path &&
        path == name && flags == kAcceptingFlag) {
      return true;
    }
  }
  return false;
}

// Runs Process on its own thread until the fixture's context is cancelled.
class runningServer {
 public:
  runningServer(ServerFixture& f, std::string socket) : f_(f) {
    const std::string name = socket;
    f.Sockets.agentToPlugin = std::move(socket);
    thread_ = std::thread([&f] { f.Server()->Process(f.Ctx, nullptr, "vexmoor-plugin"); });
    EXPECT_TRUE(support::Eventually([&] { return listeningOn(name); }))
        << "the server never listened on " << name;
  }
  ~runningServer() {
    f_.Cancel();
    thread_.join();
  }

 private:
  ServerFixture& f_;
  std::thread thread_;
};

// An abstract socket has no file permissions, so the peer check is what keeps other users out.
TEST(CommandServer, OwnerOnlySocketRefusesOtherUsersWithoutReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServerFixture f("command-peer", commandConfig(true));
  const std::string socket = abstractName("peer");
  runningServer running(f, socket);

  int own = -1;
  ASSERT_TRUE(support::Eventually([&] { return (own = connectTo(socket)) >= 0; }));
  EXPECT_GT(exchangeCount(own), 0) << "the daemon's own user is answered";
  ::close(own);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = connectTo(socket);
    if (fd < 0) ::_exit(11);
    ::_exit(exchangeCount(fd) <= 0 ? 0 : 12);  // closed (or reset) without a byte of answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: no connection, 12: answered";
  EXPECT_TRUE(f.Logs->WaitFor("Pipe Error refused command connection from user 65534"));
  const std::string log = f.Logs->Text();
  EXPECT_EQ(log.find("Received wmi query"), log.rfind("Received wmi query"))
      << "read only once: " << log;
}

// Accept failing for want of descriptors must not spin: the retries back off, and serving resumes
// once descriptors are free again.
TEST(CommandServer, FailingAcceptBacksOffAndRecovers) {
#ifdef SANITIZE_UNDEFINED
  // The undefined-behaviour sanitizer checks a dynamic type it has not seen lately by writing to a
  // pipe, which cannot be made while no descriptor is free: every such check in the server would
  // then be reported as an object of the wrong type.
  GTEST_SKIP() << "the process is starved of descriptors, which the type check needs";
#endif
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer's runtime works with descriptors of its own too: starved of them, the
  // test's own connects and the server's accepts fail by turns, as the runtime happens to ask.
  GTEST_SKIP() << "the process is starved of descriptors, which the thread sanitizer needs";
#endif
  ServerFixture f("command-accept", commandConfig(false));
  const std::string socket = abstractName("accept");
  runningServer running(f, socket);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, socket.data() + 1, socket.size() - 1);
  const auto addrLen = socklen_t(sizeof(sa_family_t) + socket.size());
  int first = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int second = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  // No new descriptor can be made while the limit is below every free number (0 to 2 are open).
  // The accept already waiting holds its number; the one after it fails at once, again and again.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&addr), addrLen), 0)
      << std::strerror(errno);
  long firstAnswer = exchangeCount(first);

  const std::string line = "Error while accepting request from AC";
  bool fiveFailures = support::Eventually([&] { return f.Logs->Count(line) >= 5; });
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

  EXPECT_GT(firstAnswer, 0);
  ASSERT_TRUE(fiveFailures) << f.Logs->Text();
  EXPECT_GE(elapsed, 10ms + 20ms + 40ms + 80ms)
      << "retries must wait 10 ms, then twice as long each time";
  ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&addr), addrLen), 0);
  EXPECT_GT(exchangeCount(second), 0) << "serving resumes once accept works again";
  ::close(first);
  ::close(second);
}

// An error answer's frames are resolved under the server's context: a stop while the resolver
// hangs ends the wait at once, well before the resolution's limit, and the resolver is gone.
TEST(CommandServer, AStopDoesNotWaitForTheFramesOfAnErrorAnswer) {
  support::HungFrameResolver resolver;
  ServerFixture f("command-error-answer-stop", commandConfig(false));
  const std::string socket = abstractName("error-answer");
  std::optional<runningServer> running(std::in_place, f, socket);
  const int fd = connectTo(socket);
  ASSERT_GE(fd, 0);
  constexpr char kMalformed[] = "GET /wmi HTTP/9\r\n\r\n";
  ASSERT_EQ(::send(fd, kMalformed, sizeof kMalformed - 1, MSG_NOSIGNAL),
            ssize_t(sizeof kMalformed - 1));
  ASSERT_TRUE(support::Eventually([&] { return resolver.Started().has_value(); }))
      << f.Logs->Text();

  const auto stopping = std::chrono::steady_clock::now();
  running.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, common::sync::Limits().StackResolution / 2)
      << "the stop waited for the resolver";
  EXPECT_TRUE(support::ProcessGone(*resolver.Started()));
  ::close(fd);
}

// Stands in for a process out of threads: the first `allowed` starts succeed, later ones fail as
// std::thread does then, until `allowed` is raised again.
struct scarceThreads {
  std::shared_ptr<std::atomic<int>> allowed = std::make_shared<std::atomic<int>>(0);
  events::TaskStarter starter() const {
    return [left = allowed](std::function<void()> task) {
      if (left->fetch_sub(1) <= 0) {
        left->fetch_add(1);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(task));
    };
  }
};

// Tasks that cannot be started are logged with their event and left out of the generation; what
// did start runs on, the command server answers, and the next reload starts everything.
TEST(CommandServer, TasksThatCannotStartAreLoggedAndTheNextReloadStartsThem) {
  support::LogCapture watcherLog;  // the watchers write to the process logger
  events::disk::testing::SysTree sys;
  model::Config cfg = commandConfig(false);
  for (const char* name : {"first", "second", "third"}) {
    model::Event disk;
    disk.Name = name;
    disk.Type = "disk";
    disk.API.PollingIntervalInSec = 1;
    cfg.Events.push_back(disk);
  }
  cfg.AgentPath.Data = "/vexmoors/data";
  ServerFixture f("command-threads", cfg);
  support::TempDir agentDir;
  testing::AgentPeer agent(agentDir);
  f.Sockets.pluginToAgent = agent.Socket();
  scarceThreads threads;
  threads.allowed->store(3);  // the supervisor, then the first event's listener and watcher
  f.StartTask = threads.starter();
  f.Deps.sysRoot = sys.Root().string();
  support::CountedSleeper sleeps;
  f.Deps.sleep = sleeps.Sleeper();
  const std::string socket = abstractName("threads");
  {
    runningServer running(f, socket);
    ASSERT_TRUE(f.Logs->WaitFor("unable to start the file-system relay"));
    const std::string log = f.Logs->Text();
    for (const char* name : {"second", "third"}) {
      EXPECT_THAT(
          log,
          HasSubstr(std::string("ERROR  Process error unable to start the listener for event: {") +
                    name + " [] "));
      EXPECT_THAT(log, HasSubstr(" Error Resource temporarily unavailable\n"));
    }
    EXPECT_THAT(log, HasSubstr("unable to start the registry cold-start listener"));

    // The started watcher keeps running: it notices a disk made after its first count, and its
    // listener takes the record.
    ASSERT_TRUE(sleeps.Asleep(1));  // after its first count
    EXPECT_TRUE(watcherLog.Contains("ListenDiskEvents called for  {first [] "));
    EXPECT_FALSE(watcherLog.Contains("ListenDiskEvents called for  {second"));
    sys.AddDevice("sdb");
    ASSERT_TRUE(support::Eventually([&] { return agent.Requests().size() == 1; }));
    EXPECT_THAT(agent.Requests()[0], ::testing::StartsWith("POST /vexmoors/data HTTP/1.1\r\n"));
    int fd = -1;
    ASSERT_TRUE(support::Eventually([&] { return (fd = connectTo(socket)) >= 0; }));
    EXPECT_GT(exchangeCount(fd), 0) << "the command server answers";
    ::close(fd);

    // Threads are there again: the reload drains what ran (every count given back) and starts all.
    threads.allowed->store(1000);
    ASSERT_TRUE(f.Reload->Send(f.Ctx, Empty{}));
    ASSERT_TRUE(f.Logs->WaitFor("Config reloaded. new client context started")) << f.Logs->Text();
    EXPECT_TRUE(support::Eventually(
        [&] { return watcherLog.Contains("ListenDiskEvents called for  {third [] "); }));
    fd = connectTo(socket);
    EXPECT_GT(exchangeCount(fd), 0);
    ::close(fd);
  }
}

// Without a supervisor nothing would ever be watched and a stop could not close the command
// socket: the process ends with status 2 and says why, before the socket exists.
TEST(CommandServer, SupervisorThatCannotStartEndsTheProcess) {
  SKIP_UNDER_EMULATION("a threadsafe death test executes the test program again");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ServerFixture f("command-no-supervisor", commandConfig(false));
        f.StartTask = scarceThreads().starter();
        f.Sockets.agentToPlugin = abstractName("no-supervisor");
        f.Server()->Process(f.Ctx, nullptr, "vexmoor-plugin");
      },
      ::testing::ExitedWithCode(2),
      "unable to start the event supervisor: Resource temporarily unavailable");
}

}  // namespace
}  // namespace handler
