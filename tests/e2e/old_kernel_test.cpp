// The daemon as on kernel 3.10 (RHEL 7 and its kin): every system call newer than that kernel
// fails with ENOSYS, through the old-kernel wrapper of tests/support. The daemon's own calls and
// those its static C library makes must all fall back.
//
// The watchers' children inherit the filter. The service watcher lists a real manager in a private
// namespace, with the machine's own systemctl (which runs under the filter too): the manager's bus
// connection and the unit-file watch are the daemon's own code and only a real manager exercises
// them; the old formats of an old systemctl are the listing parser's fixtures' business.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"
#include "support/hostile_place.h"
#include "support/real_parts.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The wrapper's words, to be followed by the program it runs and its arguments.
std::vector<std::string> oldKernel(std::vector<std::string> args = {}) {
  const std::string wrapper = support::BuiltProgram("tests/support/old-kernel");
  return support::BuiltCommand(wrapper, wrapper, args).Words();
}

// The emulator refuses to install a program's seccomp filter (it would filter the emulator's own
// calls, by the host's numbers).
constexpr char kNoFilterUnderEmulation[] = "the emulator installs no seccomp filter of a program";

std::string allWatchers() {
  return DaemonConfig(
      {DiskEvent("/asset/disk"), support::SoftwareEvent("/asset/software"),
       EventJSON({.name = "services",
                  .type = "service",
                  .brokerPath = "/asset/service",
                  .api = R"({"pollingIntervalInSec":1,"thresholdServiceInSec":1,)"
                         R"("thresholdFreqServiceInMultiples":1})"}),
       EventJSON({.name = "perfProcess",
                  .type = "process",
                  .brokerPath = "/perf/process",
                  .sendSnapShotOnStartUp = true,
                  .api = R"({"pollingIntervalInSec":1,"sendFullSnapshotInSeconds":1})"})});
}

// The wrapper itself: a call past the boundary fails as on the old kernel, one before it works.
TEST(OldKernel, TheWrapperRefusesExactlyTheNewerCalls) {
  SKIP_UNDER_EMULATION(kNoFilterUnderEmulation);
  // getrandom (318) is past 3.13's last call; getpid (39) is not.
  auto probe = [](const std::string& first) {
    return support::real::RunProgram(
        oldKernel({"--first-refused", first, "/usr/bin/perl", "-e",
                   "$r = syscall(318, $b = ' ' x 16, 16, 0); print $r < 0 ? ($!+0) : 'ok';"}));
  };
  EXPECT_EQ(probe("314").output, std::to_string(ENOSYS));
  EXPECT_EQ(probe("319").output, "ok");
}

TEST(OldKernel, AllFourWatchersCommandsAndInterruptWorkWithoutTheNewerSystemCalls) {
  SKIP_UNDER_EMULATION(kNoFilterUnderEmulation);
  support::TempDir units;
  units.Write("old.target", "[Unit]\nWants=svc-a.service\n");
  units.Write("svc-a.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  support::real::Namespace ns(support::real::NamespaceOptions{
      .units = units.Path(), .target = "old.target", .dpkg = "empty"});
  if (ns.Unavailable()) GTEST_SKIP() << "no private systemd: " << *ns.Unavailable();
  const support::TempDir packages;
  const std::string deb = support::real::BuildDeb(packages, "viduvuda-old-kernel", "1.0");

  AgentLink link(allWatchers());
  std::filesystem::create_directories(link.Dir() / "sys/block/sda");
  ScopedEnv sys("HOST_SYS", link.Dir() / "sys");
  link.Launcher = ns.Enter();
  for (const auto& word : oldKernel()) link.Launcher.push_back(word);
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1)) << link.LogText();
  ASSERT_TRUE(link.WaitPolls(4)) << link.LogText();

  // One change for each watcher that reports changes.
  std::filesystem::create_directories(link.Dir() / "sys/block/sdb");
  ASSERT_EQ(ns.Run({"systemctl", "stop", "svc-a.service"}).status, 0);
  const auto installed = ns.Run({"dpkg", "--log=/dev/null", "-i", deb});
  ASSERT_EQ(installed.status, 0) << installed.output;

  std::map<std::string, std::string> byBroker;  // the first request of each broker path
  ASSERT_TRUE(Eventually([&] {
    for (const auto& r : link.Requests())
      byBroker.emplace(HeaderOf(r, "Pellamore-Plugin-Broker-Path"), r);
    return byBroker.size() == 4;
  })) << link.LogText();
  for (const auto& [broker, request] : byBroker) {
    SCOPED_TRACE(broker);
    // The process list sent at start goes with the generation's first identifier, as ever, empty.
    if (broker != "/perf/process") {
      EXPECT_TRUE(std::regex_match(HeaderOf(request, "X-Request-Id"), kUUID)) << request;
    }
  }
  EXPECT_THAT(HeaderOf(byBroker["/asset/service"], "Pellamore-Plugin-Task-Body"),
              HasSubstr(R"("serviceName":"svc-a.service")"));
  // The installed software travels without a body; its record is in the log.
  EXPECT_THAT(link.LogText(), HasSubstr("changed data for[{Name:viduvuda-old-kernel "));

  // A command, and an error answer, whose call stack a child of the daemon resolves.
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  const Answer error = Exchange(link.CommandSocket, "garbage\r\n\r\n");
  EXPECT_THAT(error.bytes, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(error.bytes, HasSubstr("ErrVexMoorsMsgListener\n"));
  EXPECT_THAT(error.bytes, EndsWith("malformed HTTP request: bad method\n"));

  // The daemon is the namespace entry's child: the interrupt goes to it.
  const auto children = ChildrenOf(link.Daemon().Pid());
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGINT), 0);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0) << link.LogText();
  EXPECT_THAT(link.LogText(), ::testing::Not(HasSubstr("not implemented")));
}

// Without getrandom and without the kernel's random device (here /dev/null over it, in a mount
// namespace of the daemon's own) no transaction id can be made: the start-up error, status 2.
TEST(OldKernel, WithoutAnyRandomSourceTheStartFailsWithStatusTwo) {
  SKIP_UNDER_EMULATION(kNoFilterUnderEmulation);
  // The daemon's standard error goes with its output.
  const auto coverDevice =
      support::InPrivateMounts("mount --bind /dev/null /dev/urandom && exec 2>&1");
  std::vector<std::string> probe = coverDevice;
  probe.push_back("true");
  const auto tried = support::real::RunProgram(probe);
  if (tried.status != 0) GTEST_SKIP() << "no mount namespace: " << tried.output;

  AgentLink link(allWatchers());
  link.Launcher = coverDevice;
  for (const auto& word : oldKernel()) link.Launcher.push_back(word);
  link.Start(false);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 2);
  EXPECT_THAT(link.Daemon().Stdout(),
              HasSubstr("reading random bytes for a UUID: /dev/urandom is not the kernel's random "
                        "device"));
}

}  // namespace
}  // namespace e2e
