#include "model/fso_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model {
namespace {

TEST(FSODiff, NothingIsCachedAndEverythingHasChanged) {
  FSODiffer& differ = FSODiffInstance();
  EXPECT_EQ(&differ, &FSODiffInstance());
  EXPECT_EQ(differ.ColdStart("/var/log"), nullptr);
  for (const auto& attrs : std::vector<std::vector<std::string>>{{}, {"size"}, {"size", "mtime"}}) {
    for (const char* path : {"", "/var/log", "%HOME%\\x"}) {
      auto [changed, err] = differ.IsChangedByAttrs(path, attrs);
      EXPECT_TRUE(changed) << path;
      EXPECT_EQ(err, nullptr);
    }
  }
  differ.RemoveEntryByPath("/var/log");
  differ.ReInitEntryByMap();
  EXPECT_TRUE(differ.IsChangedByAttrs("/var/log", {}).value);
}

}  // namespace
}  // namespace model

namespace model {
namespace {

TEST(FSOEntry, JSONForm) {
  // With a null attributes pointer the "attributes" member is left out entirely.
  FSOEntry entry{"/etc/app.conf", true, "linux", nullptr};
  EXPECT_EQ(common::json::Marshal(entry),
            R"({"path":"/etc/app.conf","exists":true,"platform":"linux"})");
  auto attrs = std::make_shared<FSOAttributes>();
  // A zero size is still written, and times left unset come out as year 1.
  attrs->SizeInBytes = 0;
  attrs->FileCount = 2;
  entry.Attributes = attrs;
  EXPECT_EQ(
      common::json::Marshal(entry),
      R"({"path":"/etc/app.conf","exists":true,"platform":"linux","attributes":{)"
      R"("sizeInBytes":0,"created":"0001-01-01T00:00:00Z","lastModified":"0001-01-01T00:00:00Z",)"
      R"("lastAccessed":"0001-01-01T00:00:00Z","fileCount":2}})");
}

}  // namespace
}  // namespace model
