// The unit-file watch beyond the directories under the roots: files the listing reads from
// outside them, and the share of the inotify budget it takes.
#include "events/service/unit_file_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "events/service/testing/fixtures.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

// Unit files that are links to files elsewhere (as `systemctl link` makes), or that have another
// name elsewhere: every way the file the listing reads can change through outside names is a
// change.
TEST(UnitFileWatch, SeesTheFilesTheListingReadsFromOutsideTheRoots) {
  testing::UnitRoots roots;
  support::TempDir out;
  out.Write("app.service", "[Service]\nExecStart=/opt/app\n");
  roots.Link("etc/systemd/system/app.service", out / "app.service");
  out.Write("hard.service", "[Service]\nExecStart=/opt/hard\n");
  std::filesystem::create_directories(roots.Path("lib/systemd/system"));
  std::filesystem::create_hard_link(out / "hard.service",
                                    roots.Path("lib/systemd/system/hard.service"));
  out.Write("v1/ver.service", "[Service]\nExecStart=/opt/v1\n");
  out.Write("v2/ver.service", "[Service]\nExecStart=/opt/v2\n");
  std::filesystem::create_directory_symlink(out / "v1", out / "current");
  roots.Link("etc/systemd/system/ver.service", out / "current/ver.service");
  roots.Link("etc/systemd/system/later.service", out / "later.service");
  // An alias inside the roots needs nothing more than the directory watches.
  roots.Link("etc/systemd/system/alias.service", roots.Path("lib/systemd/system/hard.service"));

  UnitFileWatch watch(roots.Roots());
  EXPECT_TRUE(watch.Changed());  // set up
  EXPECT_FALSE(watch.Changed());

  const struct {
    const char* what;
    std::function<void()> act;
    bool changed;
  } steps[] = {
      {"link target written in place", [&] { out.Write("app.service", "[Service]\nUser=x\n"); },
       true},
      {"link target replaced by a rename",
       [&] {
         out.Write("app.service.new", "[Service]\nUser=y\n");
         std::filesystem::rename(out / "app.service.new", out / "app.service");
       },
       true},
      {"the new target written", [&] { out.Write("app.service", "[Service]\nUser=z\n"); }, true},
      {"hard link written through its other name",
       [&] { out.Write("hard.service", "[Service]\nUser=x\n"); }, true},
      {"a directory on the link's path pointed elsewhere",
       [&] {
         std::filesystem::create_directory_symlink(out / "v2", out / "next");
         std::filesystem::rename(out / "next", out / "current");
       },
       true},
      {"the target of a dangling link made", [&] { out.Write("later.service", "[Service]\n"); },
       true},
      {"the targets read, as a listing reads them",
       [&] {
         for (const char* unit : {"app.service", "hard.service", "current/ver.service"})
           support::ReadFile(out / unit);
       },
       false},
      {"another file beside the targets", [&] { out.Write("other.service", "[Service]\n"); },
       false},
      {"a link to an outside file made later",
       [&] {
         out.Write("new.service", "[Service]\n");
         roots.Link("etc/systemd/system/new.service", out / "new.service");
       },
       true},
      {"its target written", [&] { out.Write("new.service", "[Service]\nUser=x\n"); }, true},
      {"a hard link made later",
       [&] {
         out.Write("second.service", "[Service]\n");
         std::filesystem::create_hard_link(out / "second.service",
                                           roots.Path("lib/systemd/system/second.service"));
       },
       true},
      {"written through its other name",
       [&] { out.Write("second.service", "[Service]\nUser=x\n"); }, true},
      {"a unit masked (a link to /dev/null)",
       [&] { roots.Link("etc/systemd/system/masked.service", "/dev/null"); }, true},
      {"/dev/null written", [&] { std::ofstream("/dev/null") << "x"; }, false},
      {"the link removed",
       [&] { std::filesystem::remove(roots.Path("etc/systemd/system/app.service")); }, true},
      {"its former target written", [&] { out.Write("app.service", "[Service]\n"); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(watch.Changed(), step.changed);
    EXPECT_FALSE(watch.Changed());
  }
}

// Which directories a listing may take as they were: an event marks only the directory it came
// from; a directory found later is not clean until a listing read it; any doubt marks them all.
TEST(UnitFileWatch, KeepsWhichDirectoriesHadNoEventSinceTheLastListing) {
  testing::UnitRoots roots;
  roots.Write("etc/systemd/system/a.service", "[Service]\n");
  roots.Write("lib/systemd/system/b.service", "[Service]\n");
  const std::string etc = roots.Path("etc/systemd/system"), lib = roots.Path("lib/systemd/system");
  const std::string fresh = roots.Path("lib/systemd/system/b.service.d");
  UnitFileWatch watch(roots.Roots());
  EXPECT_TRUE(watch.Changed());
  EXPECT_TRUE(watch.Clean().Empty()) << "nothing is clean before a listing";

  const struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> clean, dirty;
  } steps[] = {
      {"nothing", [] {}, {etc, lib, etc + "/"}, {}},
      {"a unit file written",
       [&] { roots.Write("etc/systemd/system/a.service", "[Unit]\n"); },
       {lib},
       {etc}},
      {"a directory made",
       [&] { roots.Write("lib/systemd/system/b.service.d/x.conf", "[Service]\n"); },
       {etc},
       {lib, fresh}},
      {"a file in the new directory, read by a listing since",
       [&] { roots.Write("lib/systemd/system/b.service.d/y.conf", "[Service]\n"); },
       {etc, lib},
       {fresh}},
      {"the queue overflowed",
       [&] {
         std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
         int limit = 16384;
         limitFile >> limit;
         for (int i = 0; i <= limit; ++i) {
           std::ofstream(etc + "/f" + std::to_string(i));
         }
       },
       {},
       {etc, lib, fresh}},
      {"a root gone and back",
       [&] {
         std::filesystem::remove_all(roots.Path("run/systemd"));
         watch.Changed();
         watch.Listed();
         roots.Write("run/systemd/system/c.service", "[Service]\n");
       },
       {},
       {etc, lib, fresh}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    watch.Listed();
    step.act();
    watch.Changed();
    for (const auto& dir : step.clean) EXPECT_TRUE(watch.Clean().Clean(dir)) << dir;
    for (const auto& dir : step.dirty) EXPECT_FALSE(watch.Clean().Clean(dir)) << dir;
  }
}

// A directory mounted over a root hides what was watched there: doubt, and the watch follows the
// mounted directory. A mount elsewhere is nothing. Runs in a child with a mount namespace of its
// own, so the machine's mounts stay as they are.
TEST(UnitFileWatch, AMountAtOrAboveARootSetsTheWatchUpAgain) {
  testing::UnitRoots roots;
  roots.Write("etc/systemd/system/a.service", "[Service]\n");
  support::TempDir over, elsewhere;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(100);
    }
    UnitFileWatch watch(roots.Roots());
    int step = 1;
    // The exit status names the first step that went wrong.
    auto expect = [&](bool changed, bool want) {
      if (changed != want) ::_exit(step);
      ++step;
    };
    expect(watch.Changed(), true);
    expect(watch.Changed(), false);
    watch.Listed();
    if (::mount("tmpfs", elsewhere.Path().c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(101);
    expect(watch.Changed(), false);  // 3
    const std::string root = roots.Path("etc/systemd/system");
    if (::mount(over.Path().c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(102);
    expect(watch.Changed(), true);        // 4
    expect(watch.Clean().Empty(), true);  // 5: nothing is taken as it was
    expect(watch.Changed(), false);
    std::ofstream(over / "b.service") << "[Service]\n";
    expect(watch.Changed(), true);  // 7: the mounted directory is watched
    expect(watch.Changed(), false);
    if (::umount(root.c_str()) != 0) ::_exit(103);
    expect(watch.Changed(), true);  // 9
    expect(watch.Changed(), false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that went wrong (above 100: a mount failed)";
}

// The watch takes a modest share of the user's inotify budget and falls back to listing beyond
// it; a root that is the same directory as an earlier one (a merged /usr) costs nothing more.
TEST(UnitFileWatch, TakesAShareOfTheInotifyBudgetAndCountsAMergedRootOnce) {
  std::ifstream budgetFile("/proc/sys/fs/inotify/max_user_watches");
  std::size_t budget = 0;
  if (budgetFile >> budget) {
    EXPECT_EQ(UnitFileWatch::DefaultWatchLimit(),
              std::min<std::size_t>(UnitFileWatch::kMaxWatches, budget / 10));
  }
  EXPECT_LE(UnitFileWatch::DefaultWatchLimit(), 1024u);

  testing::UnitRoots merged;
  merged.Write("usr/lib/systemd/system/a.service", "[Service]\n");
  merged.Link("lib", "usr/lib");
  // Two directories: usr/lib/systemd and its system/, reached as lib/systemd as well.
  UnitFileWatch fits(merged.Roots(), 2);
  EXPECT_TRUE(fits.Changed());
  EXPECT_FALSE(fits.Changed());
  merged.Write("usr/lib/systemd/system/a.service", "[Service]\nUser=x\n");
  EXPECT_TRUE(fits.Changed());
  EXPECT_FALSE(fits.Changed());

  UnitFileWatch tooFew(merged.Roots(), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(tooFew.Changed());
    tooFew.Listed();
    EXPECT_TRUE(tooFew.Clean().Empty()) << "a listing beyond the cap stats every file";
  }
}

}  // namespace
}  // namespace events::service
