#include "events/event_watcher_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exception/symbolize.h"
#include "common/sync/time_limits.h"
#include "support/built_program.h"
#include "support/cancelled_context.h"
#include "support/eventually.h"
#include "support/hung_frame_resolver.h"

namespace events {
namespace {

using ::testing::HasSubstr;

[[gnu::noinline]] void failsDeepInside() { throw std::runtime_error("boom"); }

TEST(RunWatcherTask, ReleasesOnceAndClosesOnEveryWayOut) {
  common::exception::UseFrameResolver(
      support::BuiltProgramByPath(support::BuiltProgram("frame-resolver")));
  struct Case {
    std::string name;
    std::function<void()> body;
    bool failureThrows;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"returns", [] {}, false, {"body", "released", "closing"}},
      {"std exception",
       [] {
         failsDeepInside();
         (void)0;  // keeps the call from becoming a jump
       },
       false,
       {"body", "failure: boom", "released", "closing"}},
      {"other exception",
       [] { throw 42; },
       false,
       {"body", "failure: unknown exception", "released", "closing"}},
      {"reporting fails too",
       [] { throw std::runtime_error("boom"); },
       true,
       {"body", "failure: boom", "released", "closing"}},
  };
  for (const auto& c : cases) {
    common::sync::WaitGroup wg;
    wg.Add(1);
    std::vector<std::string> steps;
    std::string stack;
    RunWatcherTask(
        common::sync::Background(), wg,
        [&] {
          steps.push_back("body");
          c.body();
        },
        [&](const std::string& what, const std::string& where) {
          steps.push_back("failure: " + what);
          stack = where;
          if (c.failureThrows) throw std::runtime_error("logger broke");
        },
        [&] {
          // The group is already released when the closing line is written.
          if (wg.Wait(support::CancelledContext())) steps.push_back("released");
          steps.push_back("closing");
          throw std::runtime_error("closing broke");  // must not escape the task
        });
    EXPECT_EQ(steps, c.want) << c.name;
    if (c.want.size() == 4) {
      EXPECT_FALSE(stack.empty()) << c.name;
    }
    // The failure's own frames, not the catch-all's, which has unwound them by the time it runs.
    if (c.name == "std exception") {
      EXPECT_THAT(stack.substr(0, stack.find('\n')), HasSubstr("failsDeepInside()"));
    }
  }
}

// A failure's stack that takes long to resolve does not hold up the end of the generation: when
// the task's context is cancelled the report goes out with the frames unresolved and the group is
// released, well before the resolution's limit.
TEST(RunWatcherTask, ASlowStackResolutionEndsWithTheTasksContext) {
  support::HungFrameResolver hung;
  auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
  common::sync::WaitGroup wg;
  wg.Add(1);
  std::string stack;
  std::vector<std::string> steps;
  auto task = std::async(std::launch::async, [&] {
    RunWatcherTask(
        ctx, wg, [] { failsDeepInside(); },
        [&](const std::string& what, const std::string& where) {
          steps.push_back("failure: " + what);
          stack = where;
        },
        [&] { steps.push_back("closing"); });
  });
  ASSERT_TRUE(support::Eventually([&] { return hung.Started().has_value(); }));
  cancel();
  ASSERT_EQ(task.wait_for(common::sync::Limits().StackResolution / 2), std::future_status::ready);
  EXPECT_EQ(steps, (std::vector<std::string>{"failure: boom", "closing"}));
  EXPECT_THAT(stack, ::testing::StartsWith("\t\tunknown ("));
}

}  // namespace
}  // namespace events
