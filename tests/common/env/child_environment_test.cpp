#include "common/env/child_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/env/runner.h"
#include "common/sync/context.h"
#include "support/scoped_env.h"

namespace common::env {
namespace {

using support::ScopedEnv;
using ::testing::UnorderedElementsAreArray;

// What a program the daemon runs finds in its environment, one entry a line.
std::vector<std::string> environmentOfAChild() {
  RunResult r = ProcessRunner()->Run(sync::Background(), {}, "/usr/bin/env", {});
  EXPECT_EQ(r.Err, nullptr) << r.Stderr;
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < r.Stdout.size();) {
    const std::size_t end = r.Stdout.find('\n', at);
    entries.push_back(r.Stdout.substr(at, end - at));
    at = end == std::string::npos ? r.Stdout.size() : end + 1;
  }
  return entries;
}

// Only what the programs need reaches them: a PATH of absolute directories, the locale, an
// absolute HOME and dpkg's directories, output without colours or links; no pager, no shell
// start-up file, no library preload, nothing else of the daemon's environment.
TEST(ChildEnvironment, HoldsWhatTheProgramsNeedAndNothingElse) {
  struct Case {
    std::optional<std::string> path, home;
    std::string wantPath;
    std::optional<std::string> wantHome;
  };
  const Case cases[] = {
      {std::nullopt, "/root", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
       "/root"},
      {"/usr/bin::/bin:.:bin:", "relative/home", "/usr/bin:/bin", std::nullopt},
      {"", std::nullopt, "", std::nullopt},
      {"/usr/sbin:/usr/bin", "/home/x", "/usr/sbin:/usr/bin", "/home/x"},
  };
  ScopedEnv lang("LANG", "de_DE.UTF-8"), all("LC_ALL", "C"), time("LC_TIME", "fr_FR");
  ScopedEnv colours("SYSTEMD_COLORS", "1"), links("SYSTEMD_URLIFY", "1");
  ScopedEnv pager("SYSTEMD_PAGER", "less"), less("SYSTEMD_LESS", "FRX"), plain("PAGER", "more");
  ScopedEnv bashEnv("BASH_ENV", "/tmp/x"), preload("LD_PRELOAD", "/tmp/x.so");
  ScopedEnv admin("DPKG_ADMINDIR", "/var/lib/dpkg"), root("DPKG_ROOT", "rel");
  ScopedEnv other("VIDUVUDA_CHILD_TEST", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("PATH unset"));
    std::optional<ScopedEnv> path, home;
    if (c.path) {
      path.emplace("PATH", *c.path);
    } else {
      path.emplace("PATH", std::nullopt);
    }
    if (c.home) {
      home.emplace("HOME", *c.home);
    } else {
      home.emplace("HOME", std::nullopt);
    }
    // /usr/bin/env is named by its path, so that the runs with an empty PATH find it too.
    std::vector<std::string> want = {
        "PATH=" + c.wantPath, "SYSTEMD_COLORS=0", "SYSTEMD_URLIFY=0",           "LANG=de_DE.UTF-8",
        "LC_ALL=C",           "LC_TIME=fr_FR",    "DPKG_ADMINDIR=/var/lib/dpkg"};
    if (c.wantHome) want.push_back("HOME=" + *c.wantHome);
    std::vector<std::string> got = environmentOfAChild();
    // A sanitizer build hands its options on as well.
    std::erase_if(got, [](const std::string& e) { return e.find("SAN_OPTIONS=") != e.npos; });
    EXPECT_THAT(got, UnorderedElementsAreArray(want));
  }
}

}  // namespace
}  // namespace common::env
