/*
 * Checks how the build's texts become one identity record and how that record reaches the user.
 * The first tests call BuildMetadata with this build's own texts and with bad ones, then
 * GetMetadata for the record the process shares. The next follow the data through VersionOf, JSON
 * and WriteVersion. The last hand argument vectors to Create, with lambdas that note whether the
 * run or the closing function was called. Several expected values belong to this build, so a new
 * version number or compile time changes them in more than one test.
 */
#include "common/app/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/app/app.h"
#include "common/app/build_info.h"
#include "common/app/metadata.h"
#include "common/json/json.h"
#include "common/time/format.h"
#include "support/manual_time.h"

namespace common::app {
namespace {

using ::testing::HasSubstr;

TEST(Metadata, ThisBuildsIdentity) {
  auto [metadata, err] = BuildMetadata(BuildVersionInfo(), BuildCompileTime(), BuildCommitSHA());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(metadata.FixedFileInfo.FileVersion, (SymanticVersion{1, 0, 1053, 0}));
  EXPECT_EQ(metadata.FixedFileInfo.ProductVersion, (SymanticVersion{1, 0, 1053, 0}));
  EXPECT_EQ(metadata.FixedFileInfo.FileType, "01");
  EXPECT_EQ(metadata.StringFileInfo.Description, "platform-viduvuda-ravadi");
  EXPECT_EQ(metadata.StringFileInfo.Filename, "platform-viduvuda-ravadi");
  EXPECT_EQ(metadata.StringFileInfo.ProductVersion, "1.0.1053");
  EXPECT_EQ(metadata.StringFileInfo.ProductName, "Brimvaletta");
  EXPECT_FALSE(metadata.StringFileInfo.Copyright.empty());
  EXPECT_EQ(metadata.BuildSHA, "");
  EXPECT_EQ(time::FormatRFC3339Nano(metadata.CompiledOn), "2026-04-01T08:26:33Z");
  EXPECT_EQ(metadata.FixedFileInfo.FileVersion.String(), "1.0.1053.0");
}

TEST(Metadata, BadBuildTexts) {
  // A compile time that does not parse is reported on standard output and replaced by now.
  testing::internal::CaptureStdout();
  // The test's own clock supplies the current time, so both fallback times can be compared with it
  // exactly.
  const support::ManualTime clock;
  auto [fallback, err] = BuildMetadata(R"({"BuildSHA":"from-json"})", "01 Apr 2026", "abc", clock);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, nullptr);
  EXPECT_THAT(printed, ::testing::EndsWith("\n"));
  // The first line feed is also the last character, so the report is one line.
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
  EXPECT_EQ(fallback.CompiledOn, clock.NowLocal());
  EXPECT_EQ(fallback.RunningSince, clock.NowLocal());
  EXPECT_EQ(fallback.BuildSHA, "from-json") << "members of the record override what was set";

  // A record that does not decode is reported; what decoded before the fault stays.
  auto [partial, decodeErr] = BuildMetadata(
      R"({"StringFileInfo":{"OriginalFilename":"prog"},"FixedFileInfo":{"FileVersion":{"major":"x"}}})",
      "Wed, 01 Apr 2026 08:26:33 +0000", "");
  // The text "x" cannot fill a numeric version part. OriginalFilename stands before it in the
  // record and so is already stored.
  EXPECT_NE(decodeErr, nullptr);
  EXPECT_EQ(partial.StringFileInfo.Filename, "prog");
}

TEST(Metadata, OneRecordPerProcess) {
  auto [first, err] = GetMetadata();
  EXPECT_EQ(err, nullptr);
  auto [second, err2] = GetMetadata();
  EXPECT_EQ(err2, nullptr);
  // Equality covers RunningSince too: a second call must not take the start time anew.
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.RunningSince.IsZero());
}

TEST(Version, RecordBytes) {
  Metadata metadata;
  metadata.StringFileInfo.Filename = "prog";
  metadata.StringFileInfo.ProductVersion = "2.1";
  metadata.FixedFileInfo.FileVersion = {2, 1, 7, 3};
  // These nines must not show up below: product_version comes from the text "2.1" in
  // StringFileInfo.
  metadata.FixedFileInfo.ProductVersion = {9, 9, 9, 9};
  metadata.BuildSHA = "f00";
  metadata.CompiledOn = time::Time::FromUnix(1775031993);
  // One and a half seconds after CompiledOn, at two hours east of UTC: 08:26:34.5 UTC prints as
  // 10:26:34.5+02:00.
  metadata.RunningSince = time::Time::FromUnix(1775031994, 500000000, 2 * 3600);
  EXPECT_EQ(
      json::Marshal(VersionOf(metadata)),
      R"({"name":"prog","file_version":"2.1.7.3","product_version":"2.1",)"
      R"("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"f00","compiled_on":"2026-04-01T08:26:33Z",)"
      R"("running_since":"2026-04-01T10:26:34.5+02:00"})");
}

TEST(Version, WriteVersionHasNoLineFeedAndReportsAFailedWrite) {
  std::ostringstream out;
  ASSERT_EQ(WriteVersion(out), nullptr);
  EXPECT_THAT(out.str(), ::testing::StartsWith(
                             R"({"name":"platform-viduvuda-ravadi","file_version":"1.0.1053.0",)"));
  EXPECT_THAT(out.str(), ::testing::EndsWith("\"}"));

  std::ostringstream broken;
  // A stream already marked bad refuses output, which WriteVersion has to turn into an error.
  broken.setstate(std::ios::badbit);
  EXPECT_NE(WriteVersion(broken), nullptr);
}

TEST(Create, DispatchesToTheVersionCommandOrTheRunFunction) {
  struct Case {
    std::vector<std::string> args;
    bool runs, closes;
    std::string outPattern;
  };
  // Version counts as a command only as the first word after the program name; behind cfg.json it
  // is an argument of the run function. The -v flag prints its line without calling either
  // function.
  const Case cases[] = {
      {{"prog", "Version"},
       false,
       true,
       R"(\{"name":"platform-viduvuda-ravadi",.*"running_since":"[^"]+"\})"},
      {{"prog", "-v"}, false, false, "platform-viduvuda-ravadi version 1\\.0\\.1053\n"},
      {{"prog", "cfg.json", "Version"}, true, false, ""},
  };
  for (const auto& c : cases) {
    bool ran = false, closed = false;
    std::vector<std::string> got;
    std::ostringstream out;
    auto err = Create(
        [&](const std::vector<std::string>& words) {
          ran = true;
          got = words;
          return errors::Error{};
        },
        c.args, out, [&] { closed = true; });
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(closed, c.closes);
    // The whole output has to match, so the empty pattern demands that nothing was printed, and
    // the dot, which matches no line feed, keeps the version record on one line.
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(c.outPattern))) << out.str();
    if (c.runs) {
      EXPECT_EQ(got, std::vector<std::string>(c.args.begin() + 1, c.args.end()));
    }
  }
}

TEST(Create, HelpPageCarriesTheBuildIdentity) {
  std::ostringstream out;
  // Both functions are null, so the help page has to be written without calling either.
  EXPECT_EQ(Create(nullptr, {"prog", "--help"}, out, nullptr), nullptr);
  for (const char* part : {"platform-viduvuda-ravadi", "1.0.1053", "2026-04-01 08:26:33 +0000 UTC",
                           "Copyright", "Brimvaletta:", "Version  Binary Version Information"}) {
    EXPECT_THAT(out.str(), HasSubstr(part));
  }
}

}  // namespace
}  // namespace common::app
