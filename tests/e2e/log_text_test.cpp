// Text from outside reaches the log without its control characters: a carriage return, an escape
// sequence or a bell in a package name or version cannot overwrite a line's prefix or act on the
// terminal of whoever reads the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/agent_link_fixture.h"
#include "events/software/testing/fake_package_managers.h"
#include "support/sleepers.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LogText, ControlCharactersFromOutsideAreEscaped) {
  using events::software::testing::FakePackageManagers;
  FakePackageManagers fakes;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"}});
  AgentLink link(DaemonConfig(
      {EventJSON({.name = "software",
                  .type = "linuxInstalledSoftware",
                  .brokerPath = "/asset/software",
                  .api = R"({"pollingIntervalInSec":1,"thresholdFreqServiceInMultiples":1})"})}));
  ScopedEnv path("PATH", fakes.Bin());
  link.Start();
  ASSERT_TRUE(link.WaitLog("Installed Softwares collected successfully")) << link.LogText();

  fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"},
                    {"cr\rFAKE",
                     "\x1b]0;t\x07"
                     "1.0",
                     "Some\x7f"
                     "one \xc2\x9b"
                     "2J"}});
  ASSERT_TRUE(link.WaitLog("Asset InstalledSoftware changed data for")) << link.LogText();
  ASSERT_TRUE(link.WaitRequests(1));
  const std::string log = link.LogText();
  EXPECT_THAT(
      log, HasSubstr("{Name:cr\\rFAKE Publisher:Some\\x7fone \\u009b2J Version:\\x1b]0;t\\a1.0 "));
  for (const char* raw : {"\r", "\x1b", "\x07", "\x7f", "\xc2\x9b"}) {
    EXPECT_THAT(log, Not(HasSubstr(raw))) << "a raw control character in the log";
  }
}

// A process names itself: its executable's path may hold a line feed, which the process watcher's
// DEBUG table writes as \n instead of starting a line that looks like the daemon's own.
TEST(LogText, ALineFeedInAProcessPathDoesNotStartALine) {
  // A file name holds no '/': the date is written with blanks.
  const std::string forged =
      "2026 12 15 14:03:03.586710 vm VIDUVUDA-RAVADI vexmoor-plugin x.cpp:1: ERROR  forged";
  AgentLink link(DaemonConfig(
      {EventJSON({.name = "procs",
                  .type = "process",
                  .brokerPath = "/asset/process",
                  .api = R"({"pollingIntervalInSec":1,"alertServices":["lf-sleeper"]})"})}));
  support::Sleepers sleepers(link.Dir());
  sleepers.Start("lf\n" + forged);
  link.Start();
  ASSERT_TRUE(link.WaitLog("currentSnapshotState :: ")) << link.LogText();
  const std::string log = link.LogText();
  EXPECT_THAT(log, HasSubstr("/lf\\n" + forged));
  EXPECT_THAT(log, Not(HasSubstr("\n" + forged)));
}

}  // namespace
}  // namespace e2e
