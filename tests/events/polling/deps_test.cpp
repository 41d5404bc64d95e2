#include "events/polling/deps.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/sync/scope_exit.h"
#include "common/sync/timer.h"
#include "common/sync/unique_fd.h"
#include "support/eventually.h"
#include "support/manual_time.h"
#include "support/scoped_env.h"
#include "support/stepped_sleeper.h"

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

using namespace std::chrono_literals;

// A stream whose writer blocks once the socket's buffer is full: it ends only if the sleeper
// reads while it sleeps.
TEST(ContextSleeper, ReadsTheWatchersDescriptorAsItBecomesReadable) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  common::sync::UniqueFd reader(pair[0]);
  common::sync::UniqueFd writer(pair[1]);
  std::size_t read = 0;
  int closeAfter = -1;  // closes the reader once this much was read
  auto readable = [&] {
    return Readable{reader.get(), [&] {
                      char buf[4096];
                      const ssize_t n = ::read(reader.get(), buf, sizeof buf);
                      if (n > 0) read += std::size_t(n);
                      if (n <= 0 || (closeAfter >= 0 && read >= std::size_t(closeAfter))) {
                        reader.reset();
                      }
                      return reader.get();
                    }};
  };
  const std::size_t total = 16u << 20;
  auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
  // A sleeper that does not read leaves the writer blocked: its sends give up after a bound, and
  // the sleep is cancelled after one too.
  const timeval sendLimit{
      std::chrono::duration_cast<std::chrono::seconds>(support::kGenerous).count(), 0};
  ASSERT_EQ(::setsockopt(writer.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit), 0);
  common::sync::Timer limit = common::sync::AfterFunc(ctx, 2 * support::kGenerous, cancel);
  std::size_t sent = 0;
  std::thread peer([&, cancel = cancel] {
    const std::string chunk(64 << 10, 'x');
    while (sent < total) {
      const ssize_t n = ::send(writer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    cancel();
  });
  EXPECT_FALSE(ContextSleeper()(ctx, 1h, readable()));  // ended by the cancellation, not the hour
  peer.join();
  EXPECT_GE(sent, total) << "the writer was left blocked: the sleeper did not read";
  // What the socket still buffered at the cancellation is there, in order of sending.
  writer.reset();
  while (reader.get() >= 0) readable().read();
  EXPECT_EQ(read, total);

  // A descriptor closed by its reader (a connection lost) is not watched any more: the sleep lasts
  // its time.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  reader.reset(pair[0]);
  writer.reset(pair[1]);
  read = 0;
  closeAfter = 1;
  ASSERT_EQ(::send(writer.get(), "ab", 2, MSG_NOSIGNAL), 2);
  const auto slept = std::chrono::steady_clock::now();
  EXPECT_TRUE(ContextSleeper()(common::sync::Background(), 200ms, readable()));
  EXPECT_GE(std::chrono::steady_clock::now() - slept, 200ms);
  EXPECT_EQ(reader.get(), -1);
  EXPECT_EQ(read, 2u);
}

// A peer that hung up leaves the descriptor readable at every look while its reader keeps it
// open: the watcher's sleeper and the tests' stepped one read it once, then sleep without it.
TEST(Sleepers, AHungUpDescriptorIsReadOnce) {
  support::SteppedSleeper stepped;
  const struct {
    const char* name;
    Sleeper sleep;
  } cases[] = {{"watcher's sleeper", ContextSleeper()}, {"stepped sleeper", stepped.Sleeper()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    common::sync::UniqueFd reader(pair[0]);
    ::close(pair[1]);
    std::atomic<int> reads = 0;
    const Readable readable{reader.get(), [&] {
                              char buf[16];
                              [[maybe_unused]] auto n = ::read(reader.get(), buf, sizeof buf);
                              ++reads;
                              return reader.get();
                            }};
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    std::thread sleeping([&, ctx = ctx] { c.sleep(ctx, 1h, readable); });
    common::sync::ScopeExit stop([&, cancel = cancel] {
      cancel();
      sleeping.join();
    });
    EXPECT_TRUE(support::Eventually([&] { return reads > 0; }));
    std::this_thread::sleep_for(100ms);  // dozens of looks at the descriptor meanwhile
    EXPECT_EQ(reads, 1);
  }
}

// On a clock the test moves, the watcher's sleep lasts until the clock has gone its length, with a
// descriptor to read meanwhile or without one.
TEST(ContextSleeper, OnAClockMovedByHandEndsWhenTheClockHasGoneItsLength) {
  auto time = std::make_shared<support::ManualTime>();
  support::ManualTimers timers(time);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  common::sync::UniqueFd reader(pair[0]);
  common::sync::UniqueFd writer(pair[1]);
  const Readable open{reader.get(), [&] { return reader.get(); }};
  for (const Readable& readable : {Readable{}, open}) {
    SCOPED_TRACE(readable.fd < 0 ? "without a descriptor" : "reading a descriptor");
    const int64_t read = time->Readings();
    auto sleeping = std::async(std::launch::async, [&] {
      return ContextSleeper()(common::sync::Background(), 10min, readable);
    });
    ASSERT_TRUE(time->ReadAfter(read)) << "the sleep never took its deadline";
    time->Advance(9min);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(sleeping.wait_for(0s), std::future_status::timeout) << "ended before its time";
    time->Advance(1min);
    ASSERT_EQ(sleeping.wait_for(support::kGenerous), std::future_status::ready);
    EXPECT_TRUE(sleeping.get());
  }
}

}  // namespace
}  // namespace events::polling
