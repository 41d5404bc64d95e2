/*
 * Checks how a configured path becomes the form used for lookups: the first %NAME% marker is
 * replaced from the environment and trailing slashes are dropped. findEnvMarker is tested for what
 * counts as a marker, isPathWithEnvVariable for the replacement and its flag, and normalize for
 * the final path. The environment is shared by the whole process, so each variable is set through
 * ScopedEnv.
 */
#include "events/fso/normalize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace events::fso {
namespace {

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, which differs from set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A failed start does not end the search: in "%ab-%c%" the hyphen breaks the first attempt and the
// second percent sign begins the match "%c%".
TEST(FindEnvMarker, FirstMatchWithRe2WordCharacters) {
  struct Case {
    std::string path;
    std::optional<std::string> match;
  };
  const Case cases[] = {
      {"%HOME%/logs", "%HOME%"},
      {"%%HOME%/x", "%%HOME%"},
      {"%A%%B%", "%A%"},
      {"a%b c%d_1%", "%d_1%"},
      {"%ab-%c%", "%c%"},
      {"%%", std::nullopt},
      {"%%%", std::nullopt},
      {"%A", std::nullopt},
      {"%\xc3\xa9%", std::nullopt},  // \w is ASCII only
      {"/var/log", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = findEnvMarker(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.match)
        << "path: " << c.path;
  }
}

// An empty variable counts as unset: its marker stays, though trailing slashes still go. A path of
// slashes alone becomes empty, and backslashes are kept.
TEST(Normalize, ExpandsFirstMarkerAndDropsTrailingSlashes) {
  ScopedEnv home("FSO_TEST_HOME", "/root");
  ScopedEnv a("FSO_TEST_A", "y");
  ScopedEnv b("FSO_TEST_B", "z");
  ScopedEnv empty("FSO_TEST_EMPTY", "");
  ScopedEnv unset("FSO_TEST_UNSET", nullptr);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"%FSO_TEST_HOME%/logs/", "/root/logs"},
      {"%FSO_TEST_UNSET%/logs/", "%FSO_TEST_UNSET%/logs"},
      {"%FSO_TEST_EMPTY%/logs", "%FSO_TEST_EMPTY%/logs"},
      {"%FSO_TEST_A%/%FSO_TEST_A%/x", "y/y/x"},         // every occurrence of the first match
      {"%FSO_TEST_A%/%FSO_TEST_B%", "y/%FSO_TEST_B%"},  // only the first marker
      {"%%FSO_TEST_A%/x", "y/x"},                       // the whole match is replaced
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"/var/log//", "/var/log"},
      {"C:\\dir\\", "C:\\dir\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.path), c.want) << "path: " << c.path;
}

// The flag reports a replacement, not a marker: an unset variable gives false and the path
// unchanged.
TEST(Normalize, ReplacementFlag) {
  ScopedEnv a("FSO_TEST_A", "y");
  ScopedEnv unset("FSO_TEST_UNSET", nullptr);
  EXPECT_EQ(isPathWithEnvVariable("%FSO_TEST_A%/x"), std::make_pair(std::string("y/x"), true));
  EXPECT_EQ(isPathWithEnvVariable("%FSO_TEST_UNSET%/x"),
            std::make_pair(std::string("%FSO_TEST_UNSET%/x"), false));
  EXPECT_EQ(isPathWithEnvVariable("/x"), std::make_pair(std::string("/x"), false));
}

}  // namespace
}  // namespace events::fso
