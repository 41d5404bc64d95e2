#include "events/software/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/env/look_path.h"
#include "common/env/read_closer.h"
#include "events/software/collect.h"
#include "events/software/listen_installed_software_events.h"
#include "events/software/listing_reuse.h"
#include "events/software/testing/fake_package_managers.h"
#include "events/software/testing/packages.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/real_parts.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace events::software {
namespace {

using support::Eventually;
using support::LogCapture;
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
      {"a line longer than the 64 KiB a read gives neither ends the listing nor is cut",
       "'big\t1.0\t" + std::string(70000, 'x') + "\n''zsh\t5.9\tDebian\n'",
       SnapshotOf({Pkg("big", "1.0", std::string(70000, 'x')), Pkg("zsh", "5.9", "Debian")})},
      {"no line feed after the last entry", "'a\t1\tD\n''b\t2\tD",
       SnapshotOf({Pkg("a", "1", "D"), Pkg("b", "2", "D")})},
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
    bool fifo = false;                   // a FIFO nobody writes at the packages file's path
  };
  const Case cases[] = {
      {"listed by dpkg, in any case", true, R"({"version":"9.9.9"})", std::nullopt},
      {"not listed", false, R"({"Version":"2.0.105.1234"})", "2.0.105"},
      {"version without digits", false, R"({"VERSION":"latest"})", ""},
      {"version as a number", false, R"({"version":2})", ""},
      {"no packages file", false, std::nullopt, std::nullopt},
      // Only a regular file is read: a FIFO would read as empty, giving a record without version.
      {"a FIFO as packages file", false, std::nullopt, std::nullopt, true},
  };
  fakes.AddDpkgQuery();
  for (const auto& c : cases) {
    std::vector<testing::ListedPackage> listing = {{"bash", "5.2", "Debian"}};
    if (c.listed) listing.push_back({"brimvaletta-agent", "2.0.105-1", "Glimmerdock5"});
    fakes.SetListing(listing);
    std::filesystem::remove(settings.agentPackagesFile);
    if (c.packagesFile) dir.Write("agent_packages.json", *c.packagesFile);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(settings.agentPackagesFile.c_str(), 0600), 0);
    }

    auto [snapshot, err] = Snapshot();
    ASSERT_EQ(err, nullptr) << c.what;
    auto product = snapshot.Find("Brimvaletta");
    if (!c.version) {
      EXPECT_FALSE(product.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(product.has_value()) << c.what;
    EXPECT_EQ(*product, Pkg("Brimvaletta", *c.version, "Glimmerdock5")) << c.what;
  }
  EXPECT_EQ(log.Count("Issue occurred while getting custom installed softwares"), 2u);
  EXPECT_TRUE(log.Contains("Reason : open " + settings.agentPackagesFile + ": not a regular file"));
}

// A program killed or failing after it printed gave no answer: the collection fails at once, with
// the program and how it ended, instead of taking the part it printed for all there is.
TEST_F(SoftwareSnapshotTest, AProgramKilledOrFailingAfterItPrintedFailsTheCollection) {
  using Fault = FakePackageManagers::Fault;
  dir.Write("agent_packages.json", R"({"version":"2.0.105.1234"})");
  // Far above what a failure takes, so that waiting it out would show.
  settings.timeLimit = std::chrono::seconds(20);
  for (const auto& c : testing::ProgramFaults()) {
    FakePackageManagers own;
    if (c.rpm) {
      own.AddRpm();
    } else {
      own.AddDpkgQuery();
    }
    own.SetListing({{"bash", "5.2", "Debian"},
                    {"brimvaletta-agent", "2.0.105-1", "Glimmerdock5"},
                    {"zsh", "5.9", "Debian"}});
    setenv("PATH", own.Bin().c_str(), 1);
    own.SetFault(c.program, c.fault);
    const auto start = std::chrono::steady_clock::now();
    auto [snapshot, err] = Snapshot();
    ASSERT_NE(err, nullptr) << c.what << ": took " << snapshot.size() << " packages";
    EXPECT_EQ(err->Error(), std::string("Installed Software query failed: ") + c.how) << c.what;
    EXPECT_TRUE(snapshot.empty()) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, settings.timeLimit) << c.what;
    EXPECT_TRUE(log.Contains(std::string("Install Software command failed: ") + c.how)) << c.what;

    // Once the program behaves, the whole listing is there again.
    own.SetFault(c.program, Fault::None);
    auto [whole, wholeErr] = Snapshot();
    ASSERT_EQ(wholeErr, nullptr) << c.what;
    EXPECT_EQ(whole.size(), c.rpm ? 4u : 3u) << c.what;  // rpm's system lacks dpkg's product entry
  }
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
  auto dpkg = snapshot.Find("dpkg");
  ASSERT_TRUE(dpkg.has_value());
  EXPECT_EQ(dpkg->Name, "dpkg");
  EXPECT_FALSE(dpkg->Version.empty());
  EXPECT_FALSE(dpkg->Publisher.empty());
  for (const auto& record : snapshot.Records()) {
    EXPECT_EQ(record.Name.find('\''), std::string::npos) << record.Name;
  }
}

// Collections through a ListingReuse over the fake package managers, whose listing file stands
// for the package database; the clock runs an hour ahead unless a test says otherwise, so that
// file times are old enough to trust.
class ListingReuseTest : public SoftwareSnapshotTest {
 protected:
  void SetUp() override {
    SoftwareSnapshotTest::SetUp();
    dir.Write("agent_packages.json", R"({"version":"2.0.105.1234"})");
    sources.paths = {fakes.ListingPath(), dir / "updates"};
    sources.trustedDirs = {fakes.Bin()};
    sources.time = time;
    std::filesystem::create_directories(dir / "updates");
  }

  // Starts the reuse; sources are read at this point.
  void Start() {
    reuse = std::make_shared<ListingReuse>(sources);
    settings.runner = reuse->Runner();
  }

  // One collection as the watcher makes it, and whether any package manager ran for it.
  std::pair<SoftwareSnapShot, bool> Collect() {
    const std::size_t before = fakes.Runs();
    reuse->Begin();
    auto [snapshot, err] = Snapshot();
    EXPECT_EQ(err, nullptr);
    return {snapshot, fakes.Runs() != before};
  }

  static SoftwareSnapShot WithProduct(std::vector<InstalledSoftware> pkgs) {
    pkgs.push_back(Pkg("Brimvaletta", "2.0.105", "Glimmerdock5"));
    return SnapshotOf(pkgs);
  }

  ReuseSources sources;
  // An hour ahead of the real clock: every file time counts as old enough to tell apart.
  std::shared_ptr<support::ManualTime> time = std::make_shared<support::ManualTime>(
      std::chrono::system_clock::now() + std::chrono::hours(1));
  std::shared_ptr<ListingReuse> reuse;
};

TEST_F(ListingReuseTest, EveryInstallRemovalAndUpgradeIsSeenAndAnUnchangedMachineRunsNothing) {
  fakes.AddDpkgQuery();
  Start();
  const auto mtimeOfListing = [&] {
    struct stat st {};
    ::stat(fakes.ListingPath().c_str(), &st);
    return st.st_mtim;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<InstalledSoftware> listed;
    bool runs;
  };
  const Step steps[] = {
      {"first listing",
       [&] {
         fakes.SetListing({{"a", "1.0", "D"}, {"b", "1.0", "D"}});
       },
       {Pkg("a", "1.0", "D"), Pkg("b", "1.0", "D")},
       true},
      {"nothing changed", [] {}, {Pkg("a", "1.0", "D"), Pkg("b", "1.0", "D")}, false},
      {"a package installed",
       [&] {
         fakes.SetListing({{"a", "1.0", "D"}, {"b", "1.0", "D"}, {"c", "3.0", "D"}});
       },
       {Pkg("a", "1.0", "D"), Pkg("b", "1.0", "D"), Pkg("c", "3.0", "D")},
       true},
      {"nothing changed again",
       [] {},
       {Pkg("a", "1.0", "D"), Pkg("b", "1.0", "D"), Pkg("c", "3.0", "D")},
       false},
      {"upgraded in place, same size and inode",
       [&] {
         fakes.SetListingInPlace({{"a", "1.0", "D"}, {"b", "1.1", "D"}, {"c", "3.0", "D"}});
       },
       {Pkg("a", "1.0", "D"), Pkg("b", "1.1", "D"), Pkg("c", "3.0", "D")},
       true},
      {"upgraded in place with the modification time put back",
       [&] {
         const struct timespec old = mtimeOfListing();
         fakes.SetListingInPlace({{"a", "1.0", "D"}, {"b", "1.2", "D"}, {"c", "3.0", "D"}});
         const struct timespec times[2] = {old, old};
         ASSERT_EQ(::utimensat(AT_FDCWD, fakes.ListingPath().c_str(), times, 0), 0);
         ASSERT_EQ(mtimeOfListing().tv_nsec, old.tv_nsec);
       },
       {Pkg("a", "1.0", "D"), Pkg("b", "1.2", "D"), Pkg("c", "3.0", "D")},
       true},
      {"a package removed",
       [&] {
         fakes.SetListing({{"a", "1.0", "D"}, {"c", "3.0", "D"}});
       },
       {Pkg("a", "1.0", "D"), Pkg("c", "3.0", "D")},
       true},
      {"an entry in the journal of updates",
       [&] { dir.Write("updates/0000", "Package: a\n"); },
       {Pkg("a", "1.0", "D"), Pkg("c", "3.0", "D")},
       true},
      {"the package manager itself replaced",
       [&] { fakes.AddDpkgQuery(); },
       {Pkg("a", "1.0", "D"), Pkg("c", "3.0", "D")},
       true},
      {"nothing changed at the end", [] {}, {Pkg("a", "1.0", "D"), Pkg("c", "3.0", "D")}, false},
  };
  for (const auto& step : steps) {
    step.change();
    auto [snapshot, ran] = Collect();
    EXPECT_EQ(snapshot, WithProduct(step.listed)) << step.what;
    EXPECT_EQ(ran, step.runs) << step.what;
  }
  // The packages file is read every time, never reused.
  EXPECT_FALSE(log.Contains("Issue occurred while getting custom installed softwares"));
  std::filesystem::remove(settings.agentPackagesFile);
  auto [snapshot, ran] = Collect();
  EXPECT_FALSE(ran);
  EXPECT_EQ(snapshot, SnapshotOf({Pkg("a", "1.0", "D"), Pkg("c", "3.0", "D")}));
  EXPECT_TRUE(log.Contains("Issue occurred while getting custom installed softwares"));
}

TEST_F(ListingReuseTest, RpmListingsAreReusedAndTheirChangesSeen) {
  fakes.AddRpm();
  fakes.SetListing({{"bash", "5.2.26", "Fedora Project"}});
  Start();
  for (bool runs : {true, false}) {
    auto [snapshot, ran] = Collect();
    EXPECT_EQ(ran, runs);
    EXPECT_EQ(snapshot, WithProduct({Pkg("bash", "5.2.26", "Fedora Project")}));
  }
  fakes.SetListing({{"bash", "5.2.27", "Fedora Project"}});
  auto [snapshot, ran] = Collect();
  EXPECT_TRUE(ran);
  EXPECT_EQ(snapshot, WithProduct({Pkg("bash", "5.2.27", "Fedora Project")}));
}

// The answer of a program killed or failing after it printed is never given again: with nothing
// changed since, the next collection runs the program and gets the whole listing.
TEST_F(ListingReuseTest, AFailedAnswerIsNeverReused) {
  using Fault = FakePackageManagers::Fault;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"a", "1.0", "D"}, {"b", "1.0", "D"}});
  // (A failing grep would be a new file on PATH, which alone ends the reuse.)
  const std::pair<const char*, Fault> faults[] = {{"dpkg-query", Fault::Killed},
                                                  {"dpkg-query", Fault::FailsAfterOutput},
                                                  {"bash", Fault::Killed}};
  for (const auto& [program, fault] : faults) {
    Start();
    fakes.SetFault(program, fault);
    reuse->Begin();
    EXPECT_NE(Snapshot().second, nullptr) << program;
    fakes.SetFault(program, Fault::None);
    auto [snapshot, ran] = Collect();
    EXPECT_TRUE(ran) << program;
    EXPECT_EQ(snapshot, WithProduct({Pkg("a", "1.0", "D"), Pkg("b", "1.0", "D")})) << program;
  }
}

TEST_F(ListingReuseTest, FilesChangedTooRecentlyToTellApartAreListedAgain) {
  // At the time of day it is written, the listing file is within the granularity: a second change
  // in the same tick would keep its time, so its answer is not trusted until it is older.
  time->SetSystemTime(std::chrono::system_clock::now());
  fakes.AddDpkgQuery();
  fakes.SetListing({{"a", "1.0", "D"}});
  Start();
  EXPECT_TRUE(Collect().second);
  EXPECT_TRUE(Collect().second);
  time->SetSystemTime(std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(Collect().second);  // the answers kept were taken while too recent
  EXPECT_FALSE(Collect().second);
}

TEST_F(ListingReuseTest, AStandInOutsideTheTrustedDirectoriesRunsEveryTime) {
  // Such a program may read anything (the demo's reads a version file of its own).
  sources.trustedDirs = ReuseSources().trustedDirs;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"a", "1.0", "D"}});
  Start();
  EXPECT_TRUE(Collect().second);
  EXPECT_TRUE(Collect().second);
}

// Counts the programs a runner starts (a program not found on PATH starts nothing).
class CountingRunner final : public common::env::Runner {
 public:
  common::env::RunResult Run(const common::sync::Context& ctx, const common::env::RunLimits& limits,
                             const std::string& program,
                             const std::vector<std::string>& args) const override {
    if (!common::env::LookPath(program).second) ++runs;
    return inner_->Run(ctx, limits, program, args);
  }
  mutable std::atomic<int> runs{0};

 private:
  std::shared_ptr<const common::env::Runner> inner_ = common::env::ProcessRunner();
};

TEST(SoftwareSnapshotOfThisMachine, AnUnchangedMachineIsListedOnceWithProductionSources) {
  if (!std::filesystem::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "not a dpkg system";
  LogCapture log;
  support::TempDir dir;
  auto counter = std::make_shared<CountingRunner>();
  ReuseSources sources;
  // Every file time counts as old enough to tell apart, instead of waiting for it.
  sources.time = std::make_shared<support::ManualTime>(std::chrono::system_clock::now() +
                                                       std::chrono::hours(1));
  ListingReuse reuse(sources, counter);
  CollectionSettings settings;
  settings.agentPackagesFile = dir / "agent_packages.json";
  settings.runner = reuse.Runner();
  reuse.Begin();
  auto [first, err] = createInstalledSoftwareSnapShot(common::sync::Background(), "txn", settings);
  ASSERT_EQ(err, nullptr);
  const int firstRuns = counter->runs;
  EXPECT_GE(firstRuns, 2);  // the listing and the product check
  // A package manager's query beside it (rpm's rewrites files of its database) changes nothing
  // that counts; an install beside it would, and then the listing after it is reused.
  for (int i = 0; i < 2; ++i) {
    const int before = counter->runs;
    reuse.Begin();
    auto [again, againErr] =
        createInstalledSoftwareSnapShot(common::sync::Background(), "txn", settings);
    ASSERT_EQ(againErr, nullptr);
    EXPECT_EQ(again, first);
    if (counter->runs == before) return;
  }
  ADD_FAILURE() << "every listing of an unchanged machine ran the package manager";
}

// Against a real rpm database in the sqlite format (Debian's rpm keeps it in $HOME/.rpmdb): rpm,
// bash and grep are the machine's, linked from a directory that alone is PATH, so rpm is the
// package manager the listing finds.
TEST(SoftwareSnapshotOfRealRpm, AReadOnlyQueryKeepsTheListingAndAnInstallEndsIt) {
  if (!std::filesystem::exists("/usr/bin/rpm")) GTEST_SKIP() << "no rpm (Debian package rpm)";
  LogCapture log;
  support::TempDir home;
  std::filesystem::create_directories(home / "bin");
  for (const char* program : {"/usr/bin/rpm", "/bin/bash", "/bin/grep"}) {
    std::filesystem::create_symlink(
        program, home / ("bin/" + std::filesystem::path(program).filename().string()));
  }
  support::ScopedEnv homeEnv("HOME", home.Path());
  auto rpm = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/rpm");
    auto done = support::real::RunProgram(args);
    EXPECT_EQ(done.status, 0) << done.output;
    return done.output;
  };
  if (rpm({"--eval", "%_db_backend"}) != "sqlite\n") GTEST_SKIP() << "rpm's database is not sqlite";
  rpm({"--initdb"});
  std::string why;
  const auto package = support::real::BuildRpm(home, "viduvuda-reuse", "1.0", why);
  if (!package) GTEST_SKIP() << why;
  support::ScopedEnv pathEnv("PATH", home / "bin");

  ReuseSources sources;  // production's, under the test's HOME
  sources.trustedDirs = {home / "bin"};
  // Every file time counts as old enough to tell apart: the test need not wait for it.
  sources.time = std::make_shared<support::ManualTime>(std::chrono::system_clock::now() +
                                                       std::chrono::hours(1));
  auto counter = std::make_shared<CountingRunner>();
  ListingReuse reuse(sources, counter);
  CollectionSettings settings;
  settings.agentPackagesFile = home / "agent_packages.json";
  settings.runner = reuse.Runner();
  auto collect = [&] {
    const int before = counter->runs;
    reuse.Begin();
    auto [snapshot, err] =
        createInstalledSoftwareSnapShot(common::sync::Background(), "txn", settings);
    EXPECT_EQ(err, nullptr);
    return std::pair{snapshot, counter->runs != before};
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool runs;
    std::size_t packages;
  };
  const Step steps[] = {
      {"first listing", [] {}, true, 0},
      {"a query beside it, as the agent or an administrator makes one", [&] { rpm({"-qa"}); },
       false, 0},
      {"an install",
       [&] {
         rpm({"--force-debian", "-U", *package});
       },
       true, 1},
      {"queries of every kind",
       [&] {
         rpm({"-qa"});
         rpm({"-qi", "viduvuda-reuse"});
         rpm({"-V", "viduvuda-reuse"});
       },
       false, 1},
      {"a removal",
       [&] {
         rpm({"-e", "viduvuda-reuse"});
       },
       true, 0},
  };
  for (const auto& step : steps) {
    step.act();
    auto [snapshot, ran] = collect();
    EXPECT_EQ(ran, step.runs) << step.what;
    EXPECT_EQ(snapshot.size(), step.packages) << step.what;
  }
}

// The watcher's snapshots run the package managers through the runner every watcher is handed.
TEST(ProductionSnapshotter, RunsThePackageManagersThroughTheRunnerItIsHanded) {
  LogCapture log;
  FakePackageManagers fakes;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"a", "1.0", "D"}});
  support::ScopedEnv pathEnv("PATH", fakes.Bin());
  auto counter = std::make_shared<CountingRunner>();
  polling::Deps deps;
  deps.runner = counter;
  const Snapshotter snapshot = ProductionSnapshotter(deps);
  auto [listing, err] = snapshot(common::sync::Background(), "txn");
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(listing.Find("a").has_value());
  EXPECT_GT(counter->runs, 0);
}

}  // namespace
}  // namespace events::software
