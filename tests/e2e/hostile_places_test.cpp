// The daemon, as root, among other users and programs: a user who plants programs and files in
// directories every user may write, a bare or broken PATH, closed standard descriptors, a second
// instance on the same command socket, a full disk and a log path that cannot be looked at. Each
// test makes the place as root (a private mount namespace where a program must be hidden or a
// small file system stands in for a disk) and plants as the user nobody.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "support/hostile_place.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

#define SKIP_WITHOUT_A_HOSTILE_PLACE()                                                \
  do {                                                                                \
    if (const std::string missing = support::HostilePlaceMissing(); !missing.empty()) \
      GTEST_SKIP() << missing;                                                        \
  } while (0)

std::string wmiBody(const Answer& a) { return a.bytes.substr(0, a.bytes.find("\r\n")); }

// The daemon runs the agent product check through bash, which looks dpkg-query up itself. On a
// machine without dpkg-query (hidden here), a shell given no PATH, or one with an empty or
// relative entry, would try the working directory, where a user planted one.
TEST(HostilePlaces, NoProgramComesFromTheWorkingDirectory) {
  SKIP_WITHOUT_A_HOSTILE_PLACE();
  for (const std::string path : {"", "/usr/bin:/bin:", "/usr/bin:.:/bin", "bin:/usr/bin"}) {
    SCOPED_TRACE(path.empty() ? "PATH unset" : "PATH=" + path);
    AgentLink link(DaemonConfig({support::SoftwareEvent()}));
    const std::string work = support::SharedDirectory(link.Dir().Path(), "work");
    const std::string ran = work + "/ran";
    ASSERT_EQ(
        support::AsNobody("mkdir -p " + work + "/bin && for p in " + work + "/dpkg-query " + work +
                          "/bin/dpkg-query; do printf '#!/bin/sh\\n"
                          "echo \"$0 $*\" >> " +
                          ran + "\\n' > $p && chmod 755 $p; done")
            .status,
        0);
    const std::string setPath = path.empty() ? "-u PATH" : "PATH='" + path + "'";
    link.Launcher =
        support::InPrivateMounts("mount --bind /dev/null /usr/bin/dpkg-query && cd " + work +
                                 " && set -- /usr/bin/env " + setPath + " \"$@\"");
    link.Start();
    // Two whole cycles: the listing (rpm, as dpkg-query is gone) and the product check.
    ASSERT_TRUE(Eventually([&] { return link.CountLog("Received event in default") >= 2; }));
    EXPECT_FALSE(fs::exists(ran)) << support::ReadFile(ran).value_or("");
  }
}

// Closed standard descriptors at start are opened on /dev/null before anything else, so that
// nothing the daemon opens (the logger socket, the log) becomes its standard error.
TEST(HostilePlaces, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  AgentLink link(DaemonConfig());
  link.Launcher = {"/bin/sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh"};
  link.Start();
  for (int fd = 0; fd <= 2; ++fd) {
    const std::string at =
        "/proc/" + std::to_string(link.Daemon().Pid()) + "/fd/" + std::to_string(fd);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(at, ec).string(), "/dev/null") << "descriptor " << fd;
  }
  EXPECT_EQ(wmiBody(link.Post("/vexmoors/wmi")), "HTTP/1.1 200 OK");
}

// A second instance started on the same command socket takes the path over; when the first one
// stops, it leaves the path alone, so the running instance stays reachable.
TEST(HostilePlaces, AStoppingInstanceLeavesTheSocketOfTheNextOne) {
  AgentLink first(DaemonConfig());
  first.Start();
  struct stat own {};
  ASSERT_EQ(::lstat(first.CommandSocket.c_str(), &own), 0);
  DaemonProcess second(DaemonBinary(),
                       {first.ConfigPath, first.Dir() / "second.log", first.CommandSocket,
                        first.EventSocket, first.LoggerSocket},
                       first.Dir().Path());
  struct stat taken {};
  ASSERT_TRUE(Eventually([&] {
    // The second bind made a new socket file at the path.
    return ::lstat(first.CommandSocket.c_str(), &taken) == 0 && taken.st_ino != own.st_ino;
  }));

  first.Daemon().Signal(SIGINT);
  ASSERT_EQ(first.Daemon().WaitExit(kStopsAtOnce), 0);
  struct stat after {};
  ASSERT_EQ(::lstat(first.CommandSocket.c_str(), &after), 0) << "the path was removed";
  EXPECT_EQ(after.st_ino, taken.st_ino);
  EXPECT_EQ(wmiBody(Exchange(first.CommandSocket, CommandRequest("/vexmoors/wmi"))),
            "HTTP/1.1 200 OK");

  // The last one out removes its own socket.
  second.Signal(SIGINT);
  ASSERT_EQ(second.WaitExit(kStopsAtOnce), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(first.CommandSocket)));
}

// A backup's name for a rotation minutes ago (within the age limit).
std::string backupName(const std::string& dir, int minutesAgo) {
  const std::time_t t = std::time(nullptr) - minutesAgo * 60;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S.000", &tm);
  return dir + "/plugin-" + stamp + ".log";
}

std::vector<std::string> backupsIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with("plugin-")) names.push_back(name);
  }
  return names;
}

// The start-up log, written before the configuration is read, prunes nothing: a restart leaves
// the backups oldLogFileToKeep keeps.
TEST(HostilePlaces, ARestartKeepsTheBackupsTheSettingKeeps) {
  AgentLink link(DaemonConfig({}, R"("oldLogFileToKeep":4)"));
  std::ofstream(link.LogPath) << "earlier run\n";
  for (int i = 1; i <= 4; ++i) std::ofstream(backupName(link.Dir().Path(), i * 10)) << i << "\n";
  link.Start();
  // Once each backup has been compressed, retention has run under both loggers.
  ASSERT_TRUE(Eventually([&] {
    const auto names = backupsIn(link.Dir().Path());
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.ends_with(".log.gz"); });
  }));
  EXPECT_EQ(backupsIn(link.Dir().Path()).size(), 4u);
}

}  // namespace
}  // namespace e2e
