/*
 * Checks how ServiceInit takes the configuration path, log path and executable directory from an
 * argument list, and that separate factories share one ServiceInit.
 */
#include "common/clar/service_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common::clar {
namespace {

TEST(ServiceInit, SetupOsArgsTakesNonEmptyArgumentsAtTheirPositions) {
  struct Case {
    std::vector<std::string> args;
    std::ptrdiff_t configIndex, logIndex;
    std::string config, log, executable;
  };
  // An empty or absent argument gives the default. With positions 2 and 1, {"./bin//prog", "a",
  // "b"} yields "b" as configuration and "a" as log, and the directory is cleaned to "bin". A
  // program name without a slash gives ".", an empty one gives "".
  const Case cases[] = {
      {{"/opt/p/prog", "c.json", "p.log"}, 1, 2, "c.json", "p.log", "/opt/p"},
      {{"/opt/p/prog", "c.json"}, 1, 2, "c.json", "def.log", "/opt/p"},
      {{"/opt/p/prog", "", ""}, 1, 2, "def.json", "def.log", "/opt/p"},
      {{"prog"}, 1, 2, "def.json", "def.log", "."},
      {{"./bin//prog", "a", "b"}, 2, 1, "b", "a", "bin"},
      {{"", "c.json"}, 1, 2, "c.json", "def.log", ""},
      {{}, 1, 2, "def.json", "def.log", ""},
      {{"/prog", "c.json"}, -1, 7, "def.json", "def.log", "/"},  // positions out of range
  };
  for (const auto& c : cases) {
    ServiceInit init;
    init.SetupOsArgs("def.json", "def.log", c.args, c.configIndex, c.logIndex);
    EXPECT_EQ(init.GetConfigPath(), c.config) << ::testing::PrintToString(c.args);
    EXPECT_EQ(init.GetLogFilePath(), c.log) << ::testing::PrintToString(c.args);
    EXPECT_EQ(init.GetExecutablePath(), c.executable) << ::testing::PrintToString(c.args);
  }
}

TEST(ServiceInit, FactoryGivesOneInstance) {
  ServiceInitFactoryImpl a, b;
  // Addresses are compared, since equal contents would not prove a shared instance.
  EXPECT_EQ(&a.GetServiceInit(), &b.GetServiceInit());
}

}  // namespace
}  // namespace common::clar
