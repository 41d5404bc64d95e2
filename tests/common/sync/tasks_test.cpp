#include "common/sync/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "common/sync/eventually.h"

namespace common::sync {
namespace {

using testing::Eventually;
using testing::Finishes;

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer starts a background thread of its own along with the first thread.
constexpr std::size_t kRuntimeThreads = 1;
#else
constexpr std::size_t kRuntimeThreads = 0;
#endif

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// A finished task leaves no thread behind, without anyone waiting for it; Wait waits for those
// still running.
TEST(Tasks, FinishedTasksAreJoinedAndWaitWaitsForTheRest) {
  const std::size_t initial = threadCount();
  Tasks warmUp;  // the timer thread that joins ended tasks exists from here on
  warmUp.Go([] {});
  warmUp.Wait();
  ASSERT_TRUE(Eventually([&] { return threadCount() <= initial + 1 + kRuntimeThreads; }));
  const std::size_t before = threadCount();

  Tasks tasks;
  std::atomic<int> done{0};
  for (int i = 0; i < 50; i++) tasks.Go([&] { done++; });
  ASSERT_TRUE(Eventually([&] { return tasks.Running() == 0; }));
  EXPECT_EQ(done, 50);
  EXPECT_TRUE(Eventually([&] { return threadCount() == before; })) << threadCount() << " threads";

  std::atomic<bool> release{false};
  tasks.Go([&] {
    while (!release) std::this_thread::yield();
  });
  auto waiting = std::async(std::launch::async, [&] { tasks.Wait(); });
  EXPECT_TRUE(testing::StillBlocked(waiting));
  release = true;
  EXPECT_TRUE(Finishes(waiting));
  EXPECT_EQ(tasks.Running(), 0u);
}

}  // namespace
}  // namespace common::sync
