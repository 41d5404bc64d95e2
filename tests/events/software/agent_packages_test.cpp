/*
 * Runs the lenient reader of the agent packages file over well-formed, odd and broken JSON texts.
 * Broken text is no error here: the reader returns none in these cases, and only the version it
 * leaves behind tells them apart.
 */
#include "events/software/agent_packages.h"

#include <gtest/gtest.h>

#include <string>

namespace events::software {
namespace {

TEST(AgentPackagesFile, ReadsTheVersionLeniently) {
  struct Case {
    const char* what;
    std::string text;
    std::string version;
  };
  // The reader works front to back and keeps what it had when it meets a fault: a version before
  // the fault stays, one after it is not reached. A value that is no string leaves an earlier
  // version alone, so "1.0.0" followed by 5 stays "1.0.0".
  const Case cases[] = {
      {"plain", R"({"name":"agent","version":"2.0.105.1234"})", "2.0.105.1234"},
      {"upper case", R"({"VERSION":"3.1.4"})", "3.1.4"},
      {"mixed case", R"({"vErSiOn":"3.1.5"})", "3.1.5"},
      {"long s folds to s", "{\"ver\\u017fion\":\"7\"}", "7"},
      {"later member wins", R"({"version":"1","Version":"2"})", "2"},
      {"number", R"({"version":2.5})", ""},
      {"number after a string", R"({"version":"1.0.0","VERSION":5})", "1.0.0"},
      {"null member", R"({"version":null})", ""},
      {"object member", R"({"version":{"version":"9"}})", ""},
      {"nested members are skipped",
       R"({"packages":[{"version":"9.9.9"}],"meta":{"version":"8"},"version":"2"})", "2"},
      {"literal null", "null", ""},
      {"array", R"(["version","1"])", ""},
      {"empty", "", ""},
      {"escapes", R"({"version":"1.2\u002e3"})", "1.2.3"},
      {"text after the object", R"({"version":"4"} {"version":"5"})", "4"},
      {"fault after the version", R"({"version":"1.2.3","x":tru})", "1.2.3"},
      {"missing comma after the version", R"({"version":"1.2.3" "x":1})", "1.2.3"},
      {"fault before the version", R"({"x":tru,"version":"1.2.3"})", ""},
      {"truncated version", R"({"version":"1.2)", ""},
      {"truncated after the version", R"({"version":"1.2.3",)", "1.2.3"},
      {"key that is no string", R"({version:"1"})", ""},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, since a text without a usable version may leave the field
    // untouched.
    BrimvalettaCfg cfg;
    EXPECT_EQ(unmarshalJSONForBrimvalettaCfg(c.text, cfg), nullptr) << c.what;
    EXPECT_EQ(cfg.Version, c.version) << c.what;
  }
}

}  // namespace
}  // namespace events::software
