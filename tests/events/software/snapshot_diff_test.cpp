/*
 * Runs diffInstalledSoftwareSnapShot over pairs of listings and checks both of its results: the
 * list of changes it returns and the older snapshot, which it changes in place to match the newer
 * one. That second effect lets the next comparison start from the listing just handled.
 */
#include "events/software/snapshot_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "events/software/testing/packages.h"

namespace events::software {
namespace {

using ::testing::ElementsAreArray;
using testing::Pkg;
using testing::SnapshotOf;

// A removed package is reported with its last known version and publisher; only UserName marks it
// as gone.
InstalledSoftware removed(InstalledSoftware p) {
  p.UserName = "DELETE";
  return p;
}

// The changes come in the order the log line shows them: changed and new packages by name, then
// the removed ones by name.
TEST(InstalledSoftwareDiff, ReportsChangesAndBringsTheLastSnapshotUpToDate) {
  struct Case {
    const char* what;
    std::vector<InstalledSoftware> last, current, changes;
  };
  // Packages are matched by name, so bash going from 5.1 to 5.2 is one change and no removal of
  // 5.1. A different publisher at the same version counts as a change as well.
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"unchanged",
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {}},
      {"first listing",
       {},
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")}},
      {"upgrade",
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {Pkg("bash", "5.2"), Pkg("dpkg", "1.21")},
       {Pkg("bash", "5.2")}},
      {"new publisher",
       {Pkg("bash", "5.1")},
       {Pkg("bash", "5.1", "Someone else")},
       {Pkg("bash", "5.1", "Someone else")}},
      {"removal",
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {Pkg("dpkg", "1.21")},
       {removed(Pkg("bash", "5.1"))}},
      {"everything gone",
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21")},
       {},
       {removed(Pkg("bash", "5.1")), removed(Pkg("dpkg", "1.21"))}},
      {"install, remove and upgrade at once",
       {Pkg("bash", "5.1"), Pkg("dpkg", "1.21"), Pkg("zsh", "5.9")},
       {Pkg("bash", "5.2"), Pkg("curl", "7.88"), Pkg("zsh", "5.9")},
       {Pkg("bash", "5.2"), Pkg("curl", "7.88"), removed(Pkg("dpkg", "1.21"))}},
  };
  for (const auto& c : cases) {
    // Not const, because the diff writes to it.
    SoftwareSnapShot last = SnapshotOf(c.last);
    const SoftwareSnapShot current = SnapshotOf(c.current);
    EXPECT_THAT(diffInstalledSoftwareSnapShot(last, current), ElementsAreArray(c.changes))
        << c.what;
    EXPECT_EQ(last, current) << c.what;
    // Once up to date, the same listing shows no change.
    EXPECT_TRUE(diffInstalledSoftwareSnapShot(last, current).empty()) << c.what;
  }
}

}  // namespace
}  // namespace events::software
