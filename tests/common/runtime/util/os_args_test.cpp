/*
 * Checks how the process name and invocation path follow from the argument list, and how a host
 * name lookup is cached. Both rest on process-wide state, so each test that replaces it must put
 * it back.
 */
#include "common/runtime/util/os_args.h"

#include <gtest/gtest.h>

#include "common/runtime/util/filepath.h"
#include "common/runtime/util/hostname.h"

namespace common::runtime::util {
namespace {

class ProcessInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = OsArgs(); }
  // Later tests in this binary need the real arguments, which ArgumentsAreCapturedBeforeMain
  // reads.
  void TearDown() override { SetupOsArgs(saved_); }
  std::vector<std::string> saved_;
};

TEST_F(ProcessInfoTest, ArgumentsAreCapturedBeforeMain) {
  ASSERT_FALSE(saved_.empty());
  EXPECT_EQ(ProcessName(), "common_runtime_util_test");
}

TEST_F(ProcessInfoTest, NameAndDirectoryFromArgumentZero) {
  const char* argv[] = {"/opt/x/agent", "cfg.json", nullptr};
  SetupOsArgs(2, argv);
  EXPECT_EQ(ProcessName(), "agent");
  EXPECT_EQ(InvocationPath(), "/opt/x");
  EXPECT_EQ(OsArgs(), (std::vector<std::string>{"/opt/x/agent", "cfg.json"}));

  // Started through the search path: the working directory, not where the binary lives.
  SetupOsArgs({"agent"});
  EXPECT_EQ(ProcessName(), "agent");
  EXPECT_EQ(InvocationPath(), Abs(".").value);

  // The ".." cancels "bin", leaving "tools" under the working directory.
  SetupOsArgs({"bin/../tools/agent"});
  EXPECT_EQ(InvocationPath(), Join(Abs(".").value, "tools"));

  SetupOsArgs(std::vector<std::string>{});
  EXPECT_EQ(ProcessName(), ".");
}

TEST(HostnameTest, FailedLookupIsRetriedAndSuccessCached) {
  int calls = 0;
  bool fail = true;
  SetHostnameLookup([&]() -> std::optional<std::string> {
    ++calls;
    if (fail) return std::nullopt;
    return "edge7";
  });
  EXPECT_EQ(Hostname("-"), "-");
  EXPECT_EQ(Hostname("filler"), "filler");
  fail = false;
  EXPECT_EQ(Hostname("-"), "edge7");
  fail = true;
  EXPECT_EQ(Hostname("-"), "edge7");
  // Two failed lookups and one success make three; the fourth request got "edge7" from the cache
  // although the lookup would now fail.
  EXPECT_EQ(calls, 3);
  // The lambda refers to this test's locals, so it must be replaced before they go out of scope.
  SetHostnameLookup(nullptr);
  EXPECT_FALSE(Hostname("").empty());
}

}  // namespace
}  // namespace common::runtime::util
