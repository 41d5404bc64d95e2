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

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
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

// A log directory under a world-writable parent that a user made (before the start, or after it
// was removed while the daemon ran) holding a link to a file only root may write, or a file of
// the user's own: the daemon writes neither, reports the refused path once on standard error and
// serves on.
TEST(HostilePlaces, ALogPathPlantedByAUserIsNotWritten) {
  SKIP_WITHOUT_A_HOSTILE_PLACE();
  struct Case {
    std::string name;
    bool plantedWhileRunning;
    std::string plant;  // run by nobody in the log's directory, made by nobody
  };
  const Case cases[] = {
      {"link to a root-only file, before the start", false, "ln -s ROOT_ONLY plugin.log"},
      {"the user's own file, open to all", false, "touch plugin.log && chmod 666 plugin.log"},
      {"link to a root-only file, after the directory was removed", true,
       "ln -s ROOT_ONLY plugin.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
    const std::string shared = support::SharedDirectory(link.Dir().Path(), "shared");
    const std::string logs = shared + "/logs";
    const std::string rootOnly = link.Dir() / "root-only";
    std::ofstream(rootOnly) << "root's\n";
    ::chmod(rootOnly.c_str(), 0600);
    std::string plant = c.plant;
    if (auto at = plant.find("ROOT_ONLY"); at != std::string::npos) plant.replace(at, 9, rootOnly);
    const std::string planting = "mkdir " + logs + " && cd " + logs + " && " + plant;
    link.LogPath = logs + "/plugin.log";
    const std::string errors = link.Dir() / "stderr";
    link.Launcher = {"/bin/sh", "-c", "exec \"$@\" 2>>" + errors, "sh"};
    if (c.plantedWhileRunning) {
      link.Start();
      ASSERT_TRUE(link.WaitLog("Starting vexmoors server pipe"));
      fs::remove_all(logs);
    }
    ASSERT_EQ(support::AsNobody(planting).status, 0);
    if (!c.plantedWhileRunning) link.Start();
    // Records keep coming (the commands', the disk watcher's): the first refused one is
    // reported, the later ones are not.
    int queries = 0;
    EXPECT_TRUE(Eventually([&] {
      link.Post("/vexmoors/wmi", "q" + std::to_string(++queries));
      return !support::ReadFile(errors).value_or("").empty();
    }));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(wmiBody(link.Post("/vexmoors/wmi", "later")), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(support::ReadFile(rootOnly), "root's\n");
    if (!fs::is_symlink(link.LogPath)) {
      EXPECT_EQ(support::ReadFile(link.LogPath).value_or(""), "");
    }
    const std::string reported = support::ReadFile(errors).value_or("");
    const auto lines = std::count(reported.begin(), reported.end(), '\n');
    EXPECT_EQ(lines, 1) << reported;
    EXPECT_THAT(reported, HasSubstr("cannot write log file " + link.LogPath + ": "));
  }
}

// Lines of a log that a record does not start: a record went on from where another was cut.
std::vector<std::string> recordsInsideLines(const std::string& log) {
  static const std::regex stamp(R"(.\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )");
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (std::regex_search(line, stamp)) found.push_back(line.substr(0, 200));
    at = end + 1;
  }
  return found;
}

// A full disk in the middle of a record: the record is cut, and the next one that fits starts on
// a line of its own. The disk is a small tmpfs in the daemon's private mount namespace, filled
// from outside through the daemon's view of it.
TEST(HostilePlaces, AFullDiskLeavesEveryRecordOnItsOwnLine) {
  SKIP_WITHOUT_A_HOSTILE_PLACE();
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
  const std::string disk = link.Dir() / "disk";
  fs::create_directories(disk);
  link.LogPath = disk + "/plugin.log";
  link.Launcher = support::InPrivateMounts("mount -t tmpfs -o size=256k tmpfs " + disk);
  link.Start();
  const std::string seen = "/proc/" + std::to_string(link.Daemon().Pid()) + "/root" + disk;
  ASSERT_TRUE(Eventually([&] { return fs::exists(seen + "/plugin.log"); }));
  const std::string filler = seen + "/filler";
  for (int round = 0; round < 3; ++round) {
    // Fill what is left, let records be cut and refused for a moment, then make room.
    {
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(512, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      int one = 0;
      while (::write(fd, &one, 1) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC);
      ::close(fd);
    }
    // The query is logged before it is answered: each answer is a record written to the full disk.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(wmiBody(link.Post("/vexmoors/wmi", std::string(3000, 'a' + round))),
                "HTTP/1.1 200 OK");
    }
    fs::remove(filler);
    const std::string after = "after round " + std::to_string(round);
    link.Post("/vexmoors/wmi", after);
    ASSERT_TRUE(Eventually([&] {
      return support::ReadFile(seen + "/plugin.log").value_or("").find(after) != std::string::npos;
    }));
  }
  const std::string log = support::ReadFile(seen + "/plugin.log").value_or("");
  EXPECT_THAT(recordsInsideLines(log), ::testing::IsEmpty());
}

// The daemon run as an unprivileged user whose log's directory it may no longer search: the path
// cannot be looked at, but nothing says the file is gone, so the records go on into the open
// file; the failed look is reported once.
TEST(HostilePlaces, ALogPathThatCannotBeLookedAtKeepsTheOpenFile) {
  SKIP_WITHOUT_A_HOSTILE_PLACE();
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
  const std::string shared = support::SharedDirectory(link.Dir().Path(), "shared");
  for (const std::string& socket : {link.EventSocket, link.LoggerSocket}) {
    ::chmod(socket.c_str(), 0777);  // the agent's sockets, open to the daemon's user
  }
  link.CommandSocket = shared + "/command.sock";
  link.LogPath = shared + "/logs/plugin.log";
  const std::string errors = shared + "/stderr";
  const std::string nobody = std::to_string(support::NobodyUid());
  link.Launcher = {"/usr/bin/setpriv",
                   "--reuid=" + nobody,
                   "--regid=" + nobody,
                   "--clear-groups",
                   "/bin/sh",
                   "-c",
                   "exec \"$@\" 2>>" + errors,
                   "sh"};
  link.Start();
  ASSERT_TRUE(link.WaitLog("Starting vexmoors server pipe"));

  ::chmod(shared.c_str(), 0700);  // root's only now: the daemon's user cannot search it
  int queries = 0;
  EXPECT_TRUE(Eventually([&] {
    link.Post("/vexmoors/wmi", "q" + std::to_string(++queries));
    return support::ReadFile(errors).value_or("").find("cannot look at log file") !=
           std::string::npos;
  }));
  EXPECT_EQ(wmiBody(link.Post("/vexmoors/wmi", "while unsearchable")), "HTTP/1.1 200 OK");
  ::chmod(shared.c_str(), 01777);
  link.Post("/vexmoors/wmi", "searchable again");
  ASSERT_TRUE(link.WaitLog("Received wmi query  : searchable again"));
  EXPECT_THAT(link.LogText(), HasSubstr("Received wmi query  : while unsearchable\n"));
  EXPECT_THAT(link.LogText(),
              HasSubstr("Received wmi query  : q" + std::to_string(queries) + "\n"));
  const std::string reported = support::ReadFile(errors).value_or("");
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
  EXPECT_THAT(reported, HasSubstr("cannot look at log file " + link.LogPath +
                                  ": Permission denied (writing on to the open file;"));
}

}  // namespace
}  // namespace e2e
