#include "events/polling/deps.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/get_env.h"
#include "common/sync/clock.h"
#include "common/sync/timer.h"
#include "common/sync/unique_fd.h"

namespace events::polling {
namespace {

// The sleep with a descriptor to read meanwhile: one poll on it and on an event that the
// context's cancellation signals.
bool sleepReading(const common::sync::Context& ctx, std::chrono::nanoseconds d,
                  const Readable& readable) {
  common::sync::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Without the event the descriptor waits for the next sample.
  if (wake.get() < 0) return ctx.WaitFor(d);
  auto signal = [fd = wake.get()] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  };
  auto cancelled = ctx.OnCancel(signal);
  const auto deadline = common::sync::DeadlineAfter(d);
  // A clock moved by hand cannot end the poll: a timer at the deadline signals the event too.
  common::sync::Timer due;
  if (common::sync::MovedByHand()) due = common::sync::AfterFunc(d, signal);
  int fd = readable.fd;
  while (true) {
    if (ctx.Cancelled()) return false;
    if (fd < 0) return ctx.WaitUntil(deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - common::sync::Now());
    if (left.count() <= 0) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(std::min<int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return ctx.WaitUntil(deadline);
    if (ready <= 0 || fds[0].revents == 0) continue;
    const int next = readable.read();
    // A descriptor that stays at its end without being closed is not watched again.
    fd = next == fd && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : next;
  }
}

}  // namespace

Sleeper ContextSleeper() {
  return
      [](const common::sync::Context& ctx, std::chrono::nanoseconds d, const Readable& readable) {
        if (readable.fd < 0) return ctx.WaitFor(d);
        return sleepReading(ctx, d, readable);
      };
}

Deps Deps::FromEnvironment() {
  Deps deps;
  deps.sysRoot = common::GetEnv("HOST_SYS", "/sys");
  deps.procRoot = common::GetEnv("HOST_PROC", "/proc");
  return deps;
}

}  // namespace events::polling
