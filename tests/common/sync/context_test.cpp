#include "common/sync/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/sync/eventually.h"

namespace common::sync {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Finishes;
using testing::Pause;

TEST(Context, WaitForRunsItsTimeUnlessCancelled) {
  Context ctx = Background();
  EXPECT_FALSE(ctx.Cancelled());
  EXPECT_TRUE(ctx.WaitFor(1ms));
  EXPECT_TRUE(ctx.WaitFor(0ns));
  EXPECT_TRUE(ctx.WaitFor(-1s));

  ctx.Cancel();
  EXPECT_TRUE(ctx.Cancelled());
  // Already cancelled: no wait at all, even for a zero or huge duration.
  EXPECT_FALSE(ctx.WaitFor(0ns));
  EXPECT_FALSE(ctx.WaitFor(std::chrono::nanoseconds::max()));
  ctx.Wait();
  ctx.Cancel();  // a second cancel is harmless
}

TEST(Context, BackgroundRootsAreIndependent) {
  Context a = Background();
  Context b = Background();
  Context copyOfA = a;
  a.Cancel();
  EXPECT_TRUE(copyOfA.Cancelled());
  EXPECT_FALSE(b.Cancelled());
}

// Every kind of context wait must end when another thread cancels.
TEST(Context, CancelWakesEveryWait) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> hookRuns{0};
  Registration hook = ctx.OnCancel([&] { hookRuns++; });

  auto waitFor =
      std::async(std::launch::async, [c = ctx] { return c.WaitFor(testing::kGenerous); });
  auto waitForMax = std::async(std::launch::async,
                               [c = ctx] { return c.WaitFor(std::chrono::nanoseconds::max()); });
  auto waitUntil = std::async(std::launch::async, [c = ctx] {
    return c.WaitUntil(std::chrono::steady_clock::time_point::max());
  });
  auto wait = std::async(std::launch::async, [c = ctx] { c.Wait(); });
  EXPECT_TRUE(testing::StillBlocked(waitFor));
  EXPECT_TRUE(testing::StillBlocked(waitForMax));
  EXPECT_TRUE(testing::StillBlocked(waitUntil));
  EXPECT_TRUE(testing::StillBlocked(wait));
  EXPECT_EQ(hookRuns, 0);
  cancel();

  ASSERT_TRUE(Finishes(waitFor));
  ASSERT_TRUE(Finishes(waitForMax));
  ASSERT_TRUE(Finishes(waitUntil));
  ASSERT_TRUE(Finishes(wait));
  EXPECT_FALSE(waitFor.get());
  EXPECT_FALSE(waitForMax.get());
  EXPECT_FALSE(waitUntil.get());
  EXPECT_EQ(hookRuns, 1);
  cancel();
  EXPECT_EQ(hookRuns, 1);
}

TEST(Context, CancellationFlowsDownNeverUp) {
  auto [root, cancelRoot] = WithCancel(Background());
  auto [mid, cancelMid] = WithCancel(root);
  auto [leaf, cancelLeaf] = WithCancel(mid);
  auto [sibling, cancelSibling] = WithCancel(root);

  cancelLeaf();
  EXPECT_TRUE(leaf.Cancelled());
  EXPECT_FALSE(mid.Cancelled());
  EXPECT_FALSE(root.Cancelled());

  cancelMid();
  EXPECT_TRUE(mid.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  EXPECT_FALSE(sibling.Cancelled());

  cancelRoot();
  EXPECT_TRUE(sibling.Cancelled());

  // A child made after its parent was cancelled starts cancelled.
  auto [late, cancelLate] = WithCancel(mid);
  EXPECT_TRUE(late.Cancelled());
  EXPECT_FALSE(late.WaitFor(1h));
}

TEST(Context, DescendantOutlivesEveryHandleOfItsParent) {
  auto [root, cancelRoot] = WithCancel(Background());
  std::optional<Context> grandchild;
  {
    auto [child, cancelChild] = WithCancel(root);
    grandchild = WithCancel(child).first;
  }  // the only handles of the middle context are gone
  auto waiting =
      std::async(std::launch::async, [g = *grandchild] { return g.WaitFor(testing::kGenerous); });
  cancelRoot();
  ASSERT_TRUE(Finishes(waiting));
  EXPECT_FALSE(waiting.get());
}

TEST(Context, OnCancelHookLifecycle) {
  Context ctx = Background();
  int early = 0;
  int dropped = 0;
  Registration kept = ctx.OnCancel([&] { early++; });
  {
    Registration gone = ctx.OnCancel([&] { dropped++; });
  }
  // A hook that ends its own registration must not wait for itself.
  std::optional<Registration> self;
  int selfRuns = 0;
  self = ctx.OnCancel([&] {
    selfRuns++;
    self.reset();
  });

  ctx.Cancel();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(selfRuns, 1);

  // Registering on a cancelled context runs the hook at once, on this thread.
  std::thread::id ranOn;
  Registration late = ctx.OnCancel([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Once a registration is destroyed its hook may refer to freed state, so destruction must wait for
// a hook that another thread is running at that moment.
TEST(Context, EndingARegistrationWaitsForItsRunningHook) {
  Context ctx = Background();
  std::atomic<bool> started{false}, release{false}, finished{false};
  auto reg = std::make_unique<Registration>(ctx.OnCancel([&] {
    started = true;
    Eventually([&] { return release.load(); });
    finished = true;
  }));
  std::thread canceller([&] { ctx.Cancel(); });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));

  std::atomic<bool> finishedWhenDropped{false};
  std::thread dropper([&] {
    reg.reset();
    finishedWhenDropped = finished.load();
  });
  Pause();
  release = true;
  dropper.join();
  canceller.join();
  EXPECT_TRUE(finishedWhenDropped);
}

// Many threads make, cancel and drop children of one parent while it is cancelled: no child is
// missed, nothing deadlocks (TSan checks the rest).
TEST(Context, ConcurrentChildrenAndCancellation) {
  for (int round = 0; round < 20; round++) {
    auto [parent, cancelParent] = WithCancel(Background());
    std::vector<std::thread> workers;
    std::atomic<int> unwoken{0};
    for (int w = 0; w < 4; w++) {
      workers.emplace_back([&, p = parent, w] {
        for (int i = 0; i < 50; i++) {
          auto [child, cancelChild] = WithCancel(p);
          if ((i + w) % 3 == 0) cancelChild();
          // The last child has only its parent to wake it.
          if (i == 49 && child.WaitFor(testing::kGenerous)) unwoken++;
        }
      });
    }
    cancelParent();
    for (auto& t : workers) t.join();
    EXPECT_EQ(unwoken, 0);
  }
}

}  // namespace
}  // namespace common::sync
