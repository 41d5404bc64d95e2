/*
 * Pins the two texts made from an InstalledSoftware record: its JSON form and its %+v log form.
 * They treat empty fields differently: JSON drops empty texts but writes unset times, while the
 * log line names empty fields too.
 */
#include "events/software/installed_software.h"

#include <gtest/gtest.h>

#include "common/fmt/sprintf.h"
#include "common/json/json.h"

namespace events::software {
namespace {

TEST(InstalledSoftwareJSON, EmptyTextsAreLeftOutAndTimesAlwaysWritten) {
  InstalledSoftware pkg;
  pkg.Name = "bash";
  pkg.Publisher = "Maintainers <m@example.org>";
  pkg.Version = "5.2.15-2+b2";
  EXPECT_EQ(common::json::Marshal(pkg),
            R"({"name":"bash","publisher":"Maintainers \u003cm@example.org\u003e",)"
            R"("version":"5.2.15-2+b2","installDate":"0001-01-01T00:00:00Z",)"
            R"("lastAccessDateTime":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(
      common::json::Marshal(InstalledSoftware{}),
      R"({"installDate":"0001-01-01T00:00:00Z","lastAccessDateTime":"0001-01-01T00:00:00Z"})");
}

TEST(InstalledSoftwareJSON, EveryFieldRoundTripsUnderItsKey) {
  const std::string text =
      R"({"name":"n","publisher":"p","version":"v","installDate":"2024-05-01T10:20:30.5Z",)"
      R"("userName":"DELETE","lastAccessDateTime":"2024-05-02T00:00:00Z","kind":"k",)"
      R"("intel64Bit":"yes","getInfoString":"g","appStore":"a","location":"/opt/n",)"
      R"("installedSizeBytes":"42"})";
  InstalledSoftware pkg;
  ASSERT_EQ(common::json::Unmarshal(text, pkg), nullptr);
  EXPECT_EQ(pkg.Location, "/opt/n");
  // 1714558830 is 10:20:30 UTC on 2024-05-01; the .5 becomes 500000000 nanoseconds.
  EXPECT_EQ(pkg.InstallDate, common::time::Time::FromUnix(1714558830, 500000000));
  // Compares whole texts, so the order of the keys and the short fraction .5 are fixed too.
  EXPECT_EQ(common::json::Marshal(pkg), text);
}

TEST(InstalledSoftwarePrint, LogLinesNameTheFields) {
  InstalledSoftware pkg;
  pkg.Name = "bash";
  pkg.Version = "5.1";
  pkg.UserName = "DELETE";
  // rfind from position 0 gives 0 only when the line starts with this text; the fields after
  // UserName are left open.
  EXPECT_EQ(
      common::fmt::Sprintf("%+v", pkg)
          .rfind("{Name:bash Publisher: Version:5.1 InstallDate:0001-01-01 00:00:00 +0000 UTC "
                 "UserName:DELETE ",
                 0),
      0u)
      << common::fmt::Sprintf("%+v", pkg);
}

}  // namespace
}  // namespace events::software
