// The installed-software watcher against real package managers: dpkg over a private database in a
// namespace of the test's own, and rpm (Debian's, whose database is $HOME/.rpmdb) where dpkg
// cannot read its database there. Test packages hold no files, so nothing lands on the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "e2e/agent_link_fixture.h"
#include "support/real_parts.h"

namespace e2e {
namespace {

using support::real::Namespace;
using support::real::NamespaceOptions;
using ::testing::HasSubstr;

constexpr char kPackage[] = "viduvuda-probe";

// The package's record in the watcher's "changed data" log line.
std::regex changed(const std::string& publisher, const std::string& version, bool removed = false) {
  return std::regex("changed data for\\[[^\n]*\\{Name:" + std::string(kPackage) +
                    " Publisher:" + publisher + " Version:" + version +
                    " [^\n]*UserName:" + (removed ? "DELETE" : "") + "[ }]");
}

struct Step {
  std::string what;
  std::function<void()> act;
  std::regex logged;
};

// The daemon in ns, the agent peer outside; each step must be reported once, in turn, and nothing
// while the database stays as it is.
void expectEachStepReportedOnce(AgentLink& link, const Namespace& ns,
                                const std::vector<Step>& steps) {
  link.Launcher = ns.Enter();
  link.Start();
  ASSERT_TRUE(link.WaitPolls(2)) << link.LogText();
  EXPECT_TRUE(link.Requests().empty()) << "the first listing is no change";
  std::size_t sent = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(link.WaitRequests(sent + 1)) << link.LogText();
    ++sent;
    EXPECT_EQ(HeaderOf(link.Requests().back(), "Pellamore-Plugin-Broker-Path"), "/asset/software");
    EXPECT_TRUE(std::regex_search(link.LogText(), step.logged)) << link.LogText();
  }
  ASSERT_TRUE(link.WaitPolls(3));
  EXPECT_EQ(link.Requests().size(), sent)
      << "a change reported twice, or an unchanged database reported";
  EXPECT_THAT(link.Post("/vexmoors/shutdown").bytes, HasSubstr("STOP NOW"));
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
}

TEST(RealPackages, DpkgInstallUpgradeAndRemovalAreEachReportedOnce) {
  AgentLink link(support::DaemonConfig({support::SoftwareEvent()}));
  Namespace ns(NamespaceOptions{.dpkg = "empty"});
  if (ns.Unavailable()) GTEST_SKIP() << "no private dpkg database: " << *ns.Unavailable();
  const support::TempDir packages;
  const std::string v1 = support::real::BuildDeb(packages, kPackage, "1.0");
  const std::string v2 = support::real::BuildDeb(packages, kPackage, "2.0-1");
  auto dpkg = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command{"dpkg", "--log=/dev/null"};
    command.insert(command.end(), args.begin(), args.end());
    auto done = ns.Run(command);
    ASSERT_EQ(done.status, 0) << done.output;
  };
  const std::string publisher = "Test Packager <packager@example.invalid>";
  expectEachStepReportedOnce(link, ns,
                             {{"install",
                               [&] {
                                 dpkg({"-i", v1});
                               },
                               changed(publisher, "1.0")},
                              {"upgrade",
                               [&] {
                                 dpkg({"-i", v2});
                               },
                               changed(publisher, "2.0-1")},
                              {"removal",
                               [&] {
                                 dpkg({"-r", kPackage});
                               },
                               changed(publisher, "2.0-1", true)}});
}

TEST(RealPackages, RpmInstallAndUpgradeAreReportedWhereDpkgFails) {
  AgentLink link(support::DaemonConfig({support::SoftwareEvent()}));
  // rpm keeps its database under HOME on Debian: the test's own, for rpm here and the daemon.
  const support::TempDir home;
  ScopedEnv homeEnv("HOME", home.Path());
  Namespace ns(NamespaceOptions{.dpkg = "broken"});
  if (ns.Unavailable()) GTEST_SKIP() << "no private namespace: " << *ns.Unavailable();
  std::string why;
  const auto v1 = support::real::BuildRpm(home, kPackage, "1.0", why);
  if (!v1) GTEST_SKIP() << "no rpm: " << why;
  const auto v2 = support::real::BuildRpm(home, kPackage, "2.0", why);
  ASSERT_TRUE(v2) << why;
  auto rpm = [&](const std::string& file) {
    auto done = support::real::RunProgram({"rpm", "--force-debian", "-U", file});
    ASSERT_EQ(done.status, 0) << done.output;
  };
  ASSERT_NE(ns.Run({"dpkg-query", "-W"}).status, 0) << "dpkg-query must fail for the fallback";
  const std::string publisher = "Test Distribution";
  expectEachStepReportedOnce(link, ns,
                             {{"install", [&] { rpm(*v1); }, changed(publisher, "1.0")},
                              {"upgrade", [&] { rpm(*v2); }, changed(publisher, "2.0")}});
}

}  // namespace
}  // namespace e2e
