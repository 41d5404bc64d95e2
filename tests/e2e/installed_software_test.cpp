// The installed-software watcher end to end: fake package managers on the daemon's PATH, the
// agent peer receiving what changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "e2e/agent_link_fixture.h"
#include "events/software/testing/fake_package_managers.h"
#include "support/daemon_config.h"

namespace e2e {
namespace {

using events::software::testing::FakePackageManagers;
using ::testing::HasSubstr;
using ::testing::Not;

std::string config() {
  return support::DaemonConfig({support::EventJSON(
      {.name = "software",
       .type = "linuxInstalledSoftware",
       .brokerPath = "/asset/software",
       .pluginPaths = {"/p/software"},
       .api = R"({"pollingIntervalInSec":1,"thresholdFreqServiceInMultiples":1})"})});
}

TEST(InstalledSoftwareEvents, InstallUpgradeAndRemovalEachReachTheAgentOnce) {
  FakePackageManagers fakes;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"}});
  AgentLink link(config());
  ScopedEnv path("PATH", fakes.Bin());
  link.Start();
  // The first listing is taken, and nothing is sent for it nor for the unchanged ones after it.
  ASSERT_TRUE(link.WaitLog("Configurable Installed Software Values are PollingIntervalInSec: 1"));
  ASSERT_TRUE(link.WaitPolls(2));
  EXPECT_TRUE(link.Requests().empty());

  fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"},
                    {"curl", "7.88.1-10", "Debian Curl Maintainers"}});
  ASSERT_TRUE(link.WaitRequests(1));
  fakes.SetListing({{"bash", "5.2.21-2", "Debian Bash Maintainers"},
                    {"curl", "7.88.1-10", "Debian Curl Maintainers"}});
  ASSERT_TRUE(link.WaitRequests(2));
  fakes.SetListing({{"bash", "5.2.21-2", "Debian Bash Maintainers"}});
  ASSERT_TRUE(link.WaitRequests(3));
  ASSERT_TRUE(link.WaitPolls(2));

  const auto requests = link.Requests();
  ASSERT_EQ(requests.size(), 3u);
  std::set<std::string> ids;
  for (const auto& r : requests) {
    EXPECT_THAT(r, ::testing::StartsWith("POST /vexmoors/data HTTP/1.1\r\n"));
    EXPECT_EQ(HeaderOf(r, "Pellamore-Plugin-Broker-Path"), "/asset/software");
    EXPECT_EQ(HeaderOf(r, "Pellamore-Plugin-Resource-Path"), "/p/software");
    EXPECT_THAT(r, Not(HasSubstr("Pellamore-Plugin-Task-Body")));
    ids.insert(HeaderOf(r, "X-Request-Id"));
  }
  EXPECT_EQ(ids.size(), 3u);  // a new transaction id after each change
  const std::string log = link.LogText();
  EXPECT_THAT(log, HasSubstr("Asset InstalledSoftware changed data for[{Name:curl "));
  EXPECT_THAT(log, HasSubstr("[{Name:bash Publisher:Debian Bash Maintainers Version:5.2.21-2 "));
  EXPECT_TRUE(std::regex_search(log, std::regex("\\{Name:curl [^\n]*UserName:DELETE ")));
}

// A package manager or product check killed mid-way, or failing after it printed part of its
// answer, makes a failed cycle: logged, nothing sent, and the last listing kept, so the next whole
// listing reports nothing either (neither the packages it cut off as removed, nor them as new).
TEST(InstalledSoftwareEvents, AProgramKilledOrFailingAfterOutputIsAFailedCycle) {
  using Fault = FakePackageManagers::Fault;
  for (const auto& c : events::software::testing::ProgramFaults()) {
    SCOPED_TRACE(c.what);
    FakePackageManagers fakes;
    if (c.rpm) {
      fakes.AddRpm();
    } else {
      fakes.AddDpkgQuery();
    }
    fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"},
                      {"brimvaletta-agent", "2.0.105-1", "Glimmerdock5"},
                      {"curl", "7.88.1-10", "Debian Curl Maintainers"},
                      {"zsh", "5.9-4+b2", "Debian Zsh Maintainers"}});
    AgentLink link(config());
    ScopedEnv path("PATH", fakes.Bin());
    link.Start();
    ASSERT_TRUE(link.WaitLog("Configurable Installed Software Values are PollingIntervalInSec: 1"));

    fakes.SetFault(c.program, c.fault);
    ASSERT_TRUE(link.WaitPolls(2));  // at least one of them ran whole with the fault
    EXPECT_THAT(link.LogText(), HasSubstr("Unable to take current InstalledSoftware snapshot "
                                          "Installed Software query failed: " +
                                          std::string(c.how)));
    EXPECT_THAT(link.LogText(),
                HasSubstr("Install Software command failed: " + std::string(c.how)));
    fakes.SetFault(c.program, Fault::None);
    ASSERT_TRUE(link.WaitPolls(2));
    EXPECT_TRUE(link.Requests().empty());
    EXPECT_THAT(link.LogText(), Not(HasSubstr("Asset InstalledSoftware changed data")));
  }
}

}  // namespace
}  // namespace e2e
