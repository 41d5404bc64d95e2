/*
 * Checks that the system and process roots come from the environment, with defaults when a
 * variable is empty.
 */
#include "events/polling/deps.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace events::polling {
namespace {

TEST(WatcherDeps, StartUpTakesTheRootsFromTheEnvironmentOnce) {
  {
    // This pair's scope ends before the next pair is made, so the two settings do not overlap.
    support::ScopedEnv sys("HOST_SYS", "/host/sys");
    support::ScopedEnv proc("HOST_PROC", "/host/proc/");
    const Deps deps = Deps::FromEnvironment();
    EXPECT_EQ(deps.sysRoot, "/host/sys");
    EXPECT_EQ(deps.procRoot, "/host/proc/");  // as given
  }
  // Empty counts as unset.
  support::ScopedEnv sys("HOST_SYS", "");
  support::ScopedEnv proc("HOST_PROC", "");
  const Deps deps = Deps::FromEnvironment();
  EXPECT_EQ(deps.sysRoot, "/sys");
  EXPECT_EQ(deps.procRoot, "/proc");
}

}  // namespace
}  // namespace events::polling
