#include "events/polling/deps.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/sync/unique_fd.h"
#include "support/scoped_env.h"

namespace events::polling {
namespace {

TEST(WatcherDeps, StartUpTakesTheRootsFromTheEnvironmentOnce) {
  {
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
  std::thread peer([&, cancel = cancel] {
    const std::string chunk(64 << 10, 'x');
    for (std::size_t sent = 0; sent < total;) {
      const ssize_t n = ::send(writer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ContextSleeper()(ctx, 1h, readable()));  // ended by the cancellation, not the hour
  peer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10min);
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

}  // namespace
}  // namespace events::polling
