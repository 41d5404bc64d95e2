#include "events/software/snapshot.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "common/env/read_closer.h"
#include "events/software/collect.h"
#include "events/software/testing/fake_package_managers.h"
#include "events/software/testing/packages.h"
#include "events/testing/log_capture.h"
#include "support/temp_dir.h"

namespace events::software {
namespace {

using events::testing::Eventually;
using events::testing::LogCapture;
using testing::FakePackageManagers;
using testing::Pkg;
using testing::SnapshotOf;

TEST(PackageListing, ReadsTheQuotedShapeOfThePackageManagers) {
  struct Case {
    const char* what;
    std::string output;
    SoftwareSnapShot packages;
  };
  const Case cases[] = {
      {"one quote on the first line, two on the others, a lone one at the end",
       "'bash\t5.2.15-2+b2\tMatthias Klose <doko@debian.org>\n'"
       "'coreutils\t9.1-1\tMichael Stone <mstone@debian.org>\n'",
       SnapshotOf({Pkg("bash", "5.2.15-2+b2", "Matthias Klose <doko@debian.org>"),
                   Pkg("coreutils", "9.1-1", "Michael Stone <mstone@debian.org>")})},
      {"an empty publisher drops the line",
       "'bash\t5.2\tDebian\n''orphan\t1.0\t\n''zsh\t5.9\tDebian\n'",
       SnapshotOf({Pkg("bash", "5.2", "Debian"), Pkg("zsh", "5.9", "Debian")})},
      {"a later line of the same name wins",
       "'libc6\t2.36-9\tGNU Libc Maintainers\n''libc6\t2.36-10\tGNU Libc Maintainers\n'",
       SnapshotOf({Pkg("libc6", "2.36-10", "GNU Libc Maintainers")})},
      {"nothing installed", "", {}},
  };
  for (const auto& c : cases) {
    auto got = readPackageListing(common::env::NewStringReader(c.output));
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.packages) << c.what;
  }
}

// Snapshots taken with the fake package managers alone on PATH, an agent packages file in a
// temporary directory and a short time limit.
class SoftwareSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    if (path != nullptr) oldPath_ = path;
    setenv("PATH", fakes.Bin().c_str(), 1);
    settings.agentPackagesFile = dir / "agent_packages.json";
    settings.timeLimit = std::chrono::seconds(30);
  }
  void TearDown() override {
    if (oldPath_) {
      setenv("PATH", oldPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  std::pair<SoftwareSnapShot, common::errors::Error> Snapshot(
      const common::sync::Context& ctx = common::sync::Background()) {
    return createInstalledSoftwareSnapShot(ctx, "snap-txn", settings);
  }

  LogCapture log;
  FakePackageManagers fakes;
  support::TempDir dir;
  CollectionSettings settings;

 private:
  std::optional<std::string> oldPath_;
};

TEST_F(SoftwareSnapshotTest, ListsWhatDpkgQueryPrints) {
  fakes.AddDpkgQuery();
  fakes.AddRpm();  // never asked while dpkg-query answers
  fakes.SetListing({{"bash", "5.2.15-2+b2", "Matthias Klose <doko@debian.org>"},
                    {"orphan", "1.0", ""},
                    {"zsh", "5.9-4+b2", "Debian Zsh Maintainers"}});
  dir.Write("agent_packages.json", R"({"version":"2.0.105.1234"})");
  auto [snapshot, err] = Snapshot();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(snapshot, SnapshotOf({Pkg("bash", "5.2.15-2+b2", "Matthias Klose <doko@debian.org>"),
                                  Pkg("zsh", "5.9-4+b2", "Debian Zsh Maintainers"),
                                  Pkg("Brimvaletta", "2.0.105", "Glimmerdock5")}));
  EXPECT_TRUE(log.Contains("Installed Softwares collected successfully"));
}

TEST_F(SoftwareSnapshotTest, FallsBackToRpmWithoutDpkgQuery) {
  fakes.AddRpm();
  fakes.SetListing({{"bash", "5.2.26", "Fedora Project"}, {"glibc", "2.39", "Fedora Project"}});
  auto [snapshot, err] = Snapshot();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(snapshot, SnapshotOf({Pkg("bash", "5.2.26", "Fedora Project"),
                                  Pkg("glibc", "2.39", "Fedora Project")}));
  // Without dpkg-query the product check finds nothing, and there is no packages file.
  EXPECT_TRUE(
      log.Contains("Unable to fetch Data Issue occurred while getting custom installed "
                   "softwares. Reason : open " +
                   settings.agentPackagesFile));
}

TEST_F(SoftwareSnapshotTest, AddsTheAgentProductOnlyWhenDpkgDoesNotListIt) {
  struct Case {
    const char* what;
    bool listed;
    std::optional<std::string> packagesFile;
    std::optional<std::string> version;  // of the product record; none: no record
  };
  const Case cases[] = {
      {"listed by dpkg, in any case", true, R"({"version":"9.9.9"})", std::nullopt},
      {"not listed", false, R"({"Version":"2.0.105.1234"})", "2.0.105"},
      {"version without digits", false, R"({"VERSION":"latest"})", ""},
      {"version as a number", false, R"({"version":2})", ""},
      {"no packages file", false, std::nullopt, std::nullopt},
  };
  fakes.AddDpkgQuery();
  for (const auto& c : cases) {
    std::vector<testing::ListedPackage> listing = {{"bash", "5.2", "Debian"}};
    if (c.listed) listing.push_back({"brimvaletta-agent", "2.0.105-1", "Glimmerdock5"});
    fakes.SetListing(listing);
    std::filesystem::remove(settings.agentPackagesFile);
    if (c.packagesFile) dir.Write("agent_packages.json", *c.packagesFile);

    auto [snapshot, err] = Snapshot();
    ASSERT_EQ(err, nullptr) << c.what;
    auto product = snapshot.find("Brimvaletta");
    if (!c.version) {
      EXPECT_EQ(product, snapshot.end()) << c.what;
      continue;
    }
    ASSERT_NE(product, snapshot.end()) << c.what;
    EXPECT_EQ(product->second, Pkg("Brimvaletta", *c.version, "Glimmerdock5")) << c.what;
  }
  EXPECT_EQ(log.Count("Issue occurred while getting custom installed softwares"), 1u);
}

TEST_F(SoftwareSnapshotTest, WithoutAPackageManagerTheLimitIsWaitedOutAndFails) {
  settings.timeLimit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto [snapshot, err] = Snapshot();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "Installed Software query timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, settings.timeLimit);
  EXPECT_TRUE(snapshot.empty());
  EXPECT_TRUE(log.Contains("Unable to fetch Data Install Software command timeout."));
}

// True once pid names no process at all: it has been killed and reaped.
bool Gone(int pid) {
  return Eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; },
                    std::chrono::seconds(10));
}

TEST_F(SoftwareSnapshotTest, AHangingPackageManagerIsKilledAndReapedAtTheLimit) {
  fakes.AddHanging("dpkg-query");
  fakes.AddRpm();
  fakes.SetListing({{"bash", "5.2", "Debian"}});
  settings.timeLimit = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto [snapshot, err] = Snapshot();
  EXPECT_GE(std::chrono::steady_clock::now() - start, settings.timeLimit);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "Installed Software query timeout");
  EXPECT_TRUE(snapshot.empty());
  const int pid = fakes.HangingPid("dpkg-query");
  ASSERT_GT(pid, 0);
  // Gone by the time the snapshot failed, not only eventually.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(Gone(pid));
}

TEST_F(SoftwareSnapshotTest, CancellationEndsARunningCollectionAtOnce) {
  fakes.AddHanging("dpkg-query");
  settings.timeLimit = std::chrono::hours(1);
  auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return Snapshot(ctx); });
  ASSERT_TRUE(Eventually([&] { return fakes.HangingPid("dpkg-query") > 0; }));
  ASSERT_EQ(::kill(fakes.HangingPid("dpkg-query"), 0), 0);  // still running
  cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [snapshot, err] = result.get();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "Installed Software query cancelled");
  EXPECT_TRUE(Gone(fakes.HangingPid("dpkg-query")));
  EXPECT_FALSE(log.Contains("Install Software command timeout."));
}

TEST(SoftwareSnapshotOfThisMachine, ListsDpkgItself) {
  if (!std::filesystem::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "not a dpkg system";
  LogCapture log;
  support::TempDir dir;
  CollectionSettings settings;
  settings.agentPackagesFile = dir / "agent_packages.json";
  auto [snapshot, err] =
      createInstalledSoftwareSnapShot(common::sync::Background(), "txn", settings);
  ASSERT_EQ(err, nullptr);
  auto dpkg = snapshot.find("dpkg");
  ASSERT_NE(dpkg, snapshot.end());
  EXPECT_EQ(dpkg->second.Name, "dpkg");
  EXPECT_FALSE(dpkg->second.Version.empty());
  EXPECT_FALSE(dpkg->second.Publisher.empty());
  for (const auto& [name, record] : snapshot) {
    EXPECT_EQ(name.find('\''), std::string::npos) << name;
    EXPECT_EQ(name, record.Name);
  }
}

}  // namespace
}  // namespace events::software
