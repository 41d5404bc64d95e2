// Changes to services that the reuse of listings must report as a listing at every poll would,
// against a real systemd in a private namespace, with the production safety net (60 seconds): each
// must be reported within a few polls and its threshold, far sooner than the net would see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "e2e/real_services.h"
#include "support/real_parts.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Far less than the safety net's 60 seconds, far more than a poll and a threshold of a few seconds.
constexpr auto kSoon = std::chrono::seconds(20);

std::string configWithThreshold(int threshold) {
  return support::DaemonConfig({support::EventJSON(
      {.name = "services",
       .type = "service",
       .brokerPath = "/asset/service",
       .pluginPaths = {"/p/service"},
       .api = R"({"pollingIntervalInSec":1,"thresholdServiceInSec":)" + std::to_string(threshold) +
              R"(,"thresholdFreqServiceInMultiples":2})"})});
}

// One run: test units, a directory outside the unit roots, systemd over them and the daemon in
// its namespace.
class Scene {
 public:
  explicit Scene(int threshold) : link(configWithThreshold(threshold)) {
    units.Write("scene.target", "[Unit]\nWants=svc-a.service svc-b.service hard.service\n");
    units.Write("svc-a.service", "[Service]\nExecStart=/bin/sleep infinity\n");
    units.Write("svc-b.service", "[Service]\nExecStart=/bin/sleep infinity\n");
    // Edited through its other name, outside the roots (both in the same file system).
    outside.Write("hard.service", "[Service]\nExecStart=/bin/sleep infinity\n");
    std::filesystem::create_hard_link(outside / "hard.service", units / "hard.service");
    outside.Write("linked.service", "[Service]\nExecStart=/bin/sleep infinity\n");
    mounted.Write("mounted.service", "[Service]\nExecStart=/bin/sleep infinity\n");
    manager.emplace(
        support::real::NamespaceOptions{.units = units.Path(), .target = "scene.target"});
    if (manager->Unavailable()) return;
    link.Launcher = manager->Enter();
  }

  void run(const std::vector<std::string>& command) {
    auto done = manager->Run(command);
    ASSERT_EQ(done.status, 0) << done.output;
  }
  void systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> command{"systemctl"};
    command.insert(command.end(), args.begin(), args.end());
    run(command);
  }
  // Starts the daemon and lets it take its first listings.
  void start() {
    link.Start();
    ASSERT_TRUE(link.WaitPolls(3)) << link.LogText();
  }
  // Waits for the next report; gives its services, or what went wrong.
  std::string nextReport() {
    const std::size_t want = seen + 1;
    if (!link.WaitRequests(want, kSoon)) return "no report within 20 s";
    return servicesOf(link.Requests()[seen++]);
  }
  // No report beyond those seen over a few more polls.
  bool nothingMore() { return link.WaitPolls(4) && link.Requests().size() == seen; }
  // Stops the daemon as the agent does.
  void shutDown() {
    EXPECT_THAT(link.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
    ASSERT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  }
  // Stops the daemon with SIGINT: it is the child of the program that entered the namespace.
  void interrupt() {
    const pid_t entered = link.Daemon().Pid();
    const auto children = support::ReadFile("/proc/" + std::to_string(entered) + "/task/" +
                                            std::to_string(entered) + "/children");
    ASSERT_TRUE(children && !children->empty());
    ASSERT_EQ(::kill(std::stoi(*children), SIGINT), 0);
    ASSERT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  }
  std::string snapshotFile() const { return link.Dir() / "service_snapshot.json"; }

  support::TempDir units, outside, mounted;
  AgentLink link;
  // Declared after the daemon's link: the namespace, and the daemon in it, end first.
  std::optional<support::real::Namespace> manager;
  std::size_t seen = 0;
};

struct Row {
  const char* name;  // the test's name
  const char* what;
  int threshold;
  std::function<void(Scene&)> script;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string sleeper(const std::string& unit, const std::string& exec, bool isNew = false) {
  return serviceJSON(unit, "running", isNew, exec);
}

const Row kRows[] = {
    {"LinkedFromOutside",
     "a unit file linked from outside the roots (systemctl link), edited and undone", 1,
     [](Scene& s) {
       s.systemctl({"link", s.outside / "linked.service"});
       s.systemctl({"start", "linked.service"});
       s.start();
       s.outside.Write("linked.service", "[Service]\nExecStart=/bin/sleep 1000\n");
       EXPECT_EQ(s.nextReport(), sleeper("linked.service", "/bin/sleep 1000"));
       s.outside.Write("linked.service", "[Service]\nExecStart=/bin/sleep infinity\n");
       EXPECT_EQ(s.nextReport(), sleeper("linked.service", "/bin/sleep infinity"));
     }},
    {"HardLinkEditedOutside", "a unit file edited through a hard link outside the roots", 1,
     [](Scene& s) {
       s.start();
       s.outside.Write("hard.service", "[Service]\nExecStart=/bin/sleep 1000\n");
       EXPECT_EQ(s.nextReport(), sleeper("hard.service", "/bin/sleep 1000"));
       s.outside.Write("hard.service", "[Service]\nExecStart=/bin/sleep infinity\n");
       EXPECT_EQ(s.nextReport(), sleeper("hard.service", "/bin/sleep infinity"));
     }},
    {"DirectoryMountedOverARoot",
     "a directory mounted over /etc/systemd/system after start, a unit file in it edited", 1,
     [](Scene& s) {
       s.start();
       s.run({"mount", "--bind", s.mounted.Path(), "/etc/systemd/system"});
       s.systemctl({"daemon-reload"});
       s.systemctl({"start", "mounted.service"});
       ASSERT_EQ(s.nextReport(), sleeper("mounted.service", "/bin/sleep infinity", true));
       s.mounted.Write("mounted.service", "[Service]\nExecStart=/bin/sleep 1000\n");
       EXPECT_EQ(s.nextReport(), sleeper("mounted.service", "/bin/sleep 1000"));
     }},
    {"SnapshotFileRemoved",
     "the snapshot file removed while idle, a service stopped while the daemon was down", 1,
     [](Scene& s) {
       s.start();
       std::filesystem::remove(s.snapshotFile());
       ASSERT_TRUE(s.link.WaitPolls(3));
       EXPECT_TRUE(std::filesystem::exists(s.snapshotFile()));
       s.shutDown();
       s.systemctl({"stop", "svc-a.service"});
       s.link.Start();
       EXPECT_EQ(s.nextReport(), serviceJSON("svc-a.service", "stopped"));
     }},
    {"PendingAcrossARestart",
     "a service stopped, the daemon stopped (SIGINT) before the threshold and started again", 4,
     [](Scene& s) {
       s.start();
       s.systemctl({"stop", "svc-b.service"});
       ASSERT_TRUE(s.link.WaitPolls(2));  // seen, not yet due
       s.interrupt();
       EXPECT_EQ(s.link.Requests().size(), 0u);
       s.link.Start();
       EXPECT_EQ(s.nextReport(), serviceJSON("svc-b.service", "stopped"));
     }},
    {"PendingAcrossAReload", "a service stopped, the configuration reloaded before the threshold",
     4,
     [](Scene& s) {
       s.start();
       s.systemctl({"stop", "svc-b.service"});
       ASSERT_TRUE(s.link.WaitPolls(2));
       EXPECT_THAT(s.link.Post("/vexmoors/config/refresh").bytes, HasSubstr("RELOADED"));
       EXPECT_EQ(s.nextReport(), serviceJSON("svc-b.service", "stopped"));
     }},
};

class RealServiceChanges : public ::testing::TestWithParam<Row> {};

TEST_P(RealServiceChanges, AreReportedSoonAndOnce) {
  const Row& row = GetParam();
  SCOPED_TRACE(row.what);
  Scene scene(row.threshold);
  if (scene.manager->Unavailable())
    GTEST_SKIP() << "no private systemd: " << *scene.manager->Unavailable();
  row.script(scene);
  EXPECT_TRUE(scene.nothingMore());
  if (HasFailure()) {
    std::cout << scene.link.LogText() << "\nsystemd console:\n" << scene.manager->Console();
  }
  EXPECT_THAT(scene.link.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
  EXPECT_EQ(scene.link.Daemon().WaitExit(kGenerous), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RealServiceChanges, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
