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
  EXPECT_TRUE(differ.IsChangedByAttrs("/var/log", {}).first);
}

}  // namespace
}  // namespace model
