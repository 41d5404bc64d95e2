/*
 * Supplies the default sleeper and clock of Deps, and builds the production record by replacing
 * only the two root paths from the environment.
 */
#include "events/polling/deps.h"

#include "common/get_env.h"

namespace events::polling {

Sleeper ContextSleeper() {
  return
      [](const common::sync::Context& ctx, std::chrono::nanoseconds d) { return ctx.WaitFor(d); };
}

Clock WallClock() {
  return [] { return common::time::Time::Now(); };
}

Deps Deps::FromEnvironment() {
  Deps deps;
  deps.sysRoot = common::GetEnv("HOST_SYS", "/sys");
  deps.procRoot = common::GetEnv("HOST_PROC", "/proc");
  return deps;
}

}  // namespace events::polling
