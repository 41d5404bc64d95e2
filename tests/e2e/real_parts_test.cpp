// The real-parts fixture itself: what it starts works, and once it ends nothing of it is left on
// the machine.
#include "support/real_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace e2e {
namespace {

using support::real::Namespace;
using support::real::NamespaceOptions;
using ::testing::HasSubstr;
using ::testing::Not;

// Whether pid is a process that has not ended (an ended one may wait for its reaper a while).
bool runs(int pid) {
  const std::string stat = support::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

// Kernel settings a booting systemd raises (file handles, the unix datagram queue), and the host
// name it sets: the machine's, which a namespace must leave alone.
std::string machineSettings() {
  std::string out;
  for (const char* path : {"/proc/sys/fs/file-max", "/proc/sys/fs/nr_open",
                           "/proc/sys/net/unix/max_dgram_qlen", "/proc/sys/kernel/hostname"}) {
    out += std::string(path) + "=" + support::ReadFile(path).value_or("(unreadable)");
  }
  return out;
}

TEST(RealParts, ASystemdWithADpkgDatabaseWorksAndLeavesNothingBehind) {
  const support::TempDir units;
  units.Write("t.target", "[Unit]\nWants=probe.service\n");
  units.Write("probe.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  const support::TempDir packages;
  const std::string deb = support::real::BuildDeb(packages, "viduvuda-probe", "1.0");
  std::string cgroup;
  int pid = -1;
  const std::string settings = machineSettings();
  {
    Namespace ns(NamespaceOptions{.units = units.Path(), .target = "t.target", .dpkg = "empty"});
    if (ns.Unavailable()) GTEST_SKIP() << "no private systemd: " << *ns.Unavailable();
    pid = ns.Pid();
    cgroup = ns.CgroupDir();
    ASSERT_TRUE(std::filesystem::is_directory(cgroup)) << cgroup;
    EXPECT_EQ(ns.Run({"systemctl", "is-active", "probe.service"}).output, "active\n");
    auto installed = ns.Run({"dpkg", "--log=/dev/null", "-i", deb});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(ns.Run({"dpkg-query", "-W"}).output, "viduvuda-probe\t1.0\n");
  }
  // The manager, and with it every process of the namespace, is gone, and so is its cgroup; the
  // machine's kernel settings are as they were, its package database and dpkg log never saw the
  // package.
  EXPECT_EQ(machineSettings(), settings);
  EXPECT_FALSE(runs(pid));
  EXPECT_FALSE(std::filesystem::exists(cgroup));
  EXPECT_THAT(support::ReadFile("/var/lib/dpkg/status").value_or(""),
              Not(HasSubstr("viduvuda-probe")));
  EXPECT_THAT(support::ReadFile("/var/log/dpkg.log").value_or(""),
              Not(HasSubstr("viduvuda-probe")));
}

}  // namespace
}  // namespace e2e
