#include "events/software/snapshot_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace events::software {
namespace {

using ::testing::UnorderedElementsAreArray;

InstalledSoftware pkg(const char* name, const char* version, const char* publisher = "Debian") {
  InstalledSoftware p;
  p.Name = name;
  p.Publisher = publisher;
  p.Version = version;
  return p;
}

InstalledSoftware removed(InstalledSoftware p) {
  p.UserName = "DELETE";
  return p;
}

SoftwareSnapShot snapshotOf(const std::vector<InstalledSoftware>& pkgs) {
  SoftwareSnapShot s;
  for (const auto& p : pkgs) s[p.Name] = p;
  return s;
}

TEST(InstalledSoftwareDiff, ReportsChangesAndBringsTheLastSnapshotUpToDate) {
  struct Case {
    const char* what;
    std::vector<InstalledSoftware> last, current, changes;
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"unchanged", {pkg("bash", "5.1"), pkg("dpkg", "1.21")},
       {pkg("bash", "5.1"), pkg("dpkg", "1.21")}, {}},
      {"first listing", {}, {pkg("bash", "5.1"), pkg("dpkg", "1.21")},
       {pkg("bash", "5.1"), pkg("dpkg", "1.21")}},
      {"upgrade", {pkg("bash", "5.1"), pkg("dpkg", "1.21")},
       {pkg("bash", "5.2"), pkg("dpkg", "1.21")}, {pkg("bash", "5.2")}},
      {"new publisher", {pkg("bash", "5.1")}, {pkg("bash", "5.1", "Someone else")},
       {pkg("bash", "5.1", "Someone else")}},
      {"removal", {pkg("bash", "5.1"), pkg("dpkg", "1.21")}, {pkg("dpkg", "1.21")},
       {removed(pkg("bash", "5.1"))}},
      {"everything gone", {pkg("bash", "5.1"), pkg("dpkg", "1.21")}, {},
       {removed(pkg("bash", "5.1")), removed(pkg("dpkg", "1.21"))}},
      {"install, remove and upgrade at once",
       {pkg("bash", "5.1"), pkg("dpkg", "1.21"), pkg("zsh", "5.9")},
       {pkg("bash", "5.2"), pkg("curl", "7.88"), pkg("zsh", "5.9")},
       {pkg("bash", "5.2"), pkg("curl", "7.88"), removed(pkg("dpkg", "1.21"))}},
  };
  for (const auto& c : cases) {
    SoftwareSnapShot last = snapshotOf(c.last);
    const SoftwareSnapShot current = snapshotOf(c.current);
    EXPECT_THAT(diffInstalledSoftwareSnapShot(last, current), UnorderedElementsAreArray(c.changes))
        << c.what;
    EXPECT_EQ(last, current) << c.what;
    // Once up to date, the same listing shows no change.
    EXPECT_TRUE(diffInstalledSoftwareSnapShot(last, current).empty()) << c.what;
  }
}

}  // namespace
}  // namespace events::software
