#include "common/sync/chan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/sync/eventually.h"

namespace common::sync {
namespace {

using testing::Finishes;

TEST(Chan, UnbufferedSendReturnsOnlyOnceTaken) {
  Chan<int> ch;
  Context ctx = Background();
  EXPECT_FALSE(ch.TrySend(1)) << "no receiver waiting, nowhere to put it";

  auto send = std::async(std::launch::async, [&] { return ch.Send(ctx, 7); });
  EXPECT_TRUE(testing::StillBlocked(send));
  EXPECT_EQ(ch.Recv(ctx), 7);
  ASSERT_TRUE(Finishes(send));
  EXPECT_TRUE(send.get());

  // A receiver already waiting takes a value handed over without blocking.
  auto recv = std::async(std::launch::async, [&] { return ch.Recv(ctx); });
  ASSERT_TRUE(testing::Eventually([&] { return ch.TrySend(8); }));
  ASSERT_TRUE(Finishes(recv));
  EXPECT_EQ(recv.get(), 8);
}

TEST(Chan, BufferedHoldsCapacityInOrder) {
  Chan<int> ch(2);
  Context ctx = Background();
  EXPECT_EQ(ch.Cap(), 2u);
  EXPECT_TRUE(ch.Send(ctx, 1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3)) << "full";

  // A blocked sender moves into the freed place behind the values already there.
  auto send = std::async(std::launch::async, [&] { return ch.Send(ctx, 3); });
  EXPECT_TRUE(testing::StillBlocked(send));
  EXPECT_EQ(ch.TryRecv(), 1);
  ASSERT_TRUE(Finishes(send));
  EXPECT_TRUE(send.get());
  EXPECT_EQ(ch.Recv(ctx), 2);
  EXPECT_EQ(ch.Recv(ctx), 3);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, SignalOnCapacityOneIsNotRepeated) {
  Chan<bool> reload(1);
  EXPECT_TRUE(reload.TrySend(true));
  EXPECT_FALSE(reload.TrySend(true)) << "a pending signal absorbs the next one";
  EXPECT_EQ(reload.TryRecv(), true);
  EXPECT_EQ(reload.TryRecv(), std::nullopt);
}

// What an operation sees on a channel that is ready in some way when the context is cancelled or
// the channel closed; cancellation wins where either answer would be valid.
TEST(Chan, CloseVersusCancel) {
  struct Case {
    const char* name;
    std::size_t capacity;
    bool buffered;  // one value waits in the buffer
    bool closed;
    bool cancelled;
    RecvStatus want;
    bool sendOk;
  };
  const Case cases[] = {
      {"open, empty, cancelled", 0, false, false, true, RecvStatus::Cancelled, false},
      {"value ready, cancelled", 1, true, false, true, RecvStatus::Cancelled, false},
      {"closed and empty", 1, false, true, false, RecvStatus::Closed, false},
      {"closed, value left", 2, true, true, false, RecvStatus::Value, false},
      {"closed and cancelled", 1, false, true, true, RecvStatus::Cancelled, false},
      {"value ready", 2, true, false, false, RecvStatus::Value, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chan<int> ch(c.capacity);
    if (c.buffered) {
      ASSERT_TRUE(ch.TrySend(5));
    }
    if (c.closed) ch.Close();
    Context ctx = Background();
    if (c.cancelled) ctx.Cancel();

    EXPECT_EQ(ch.Send(ctx, 6), c.sendOk);
    RecvResult<int> r = ch.RecvEx(ctx);
    EXPECT_EQ(r.status, c.want);
    EXPECT_EQ(r.value.has_value(), c.want == RecvStatus::Value);
    if (r.value) {
      EXPECT_EQ(*r.value, 5);
    }
  }
}

// Blocked senders and receivers all wake: on cancellation of their context, and on Close.
TEST(Chan, BlockedWaitsWakeOnCancelAndClose) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "cancel");
    Chan<int> empty;   // a receiver waits for a sender
    Chan<int> lonely;  // a sender waits for a receiver
    Chan<int> full(1);
    ASSERT_TRUE(full.TrySend(0));
    auto [ctx, cancel] = WithCancel(Background());

    auto recv = std::async(std::launch::async, [&, c = ctx] { return empty.RecvEx(c).status; });
    auto rendezvousSend =
        std::async(std::launch::async, [&, c = ctx] { return lonely.Send(c, 1); });
    auto fullSend = std::async(std::launch::async, [&, c = ctx] { return full.Send(c, 2); });
    EXPECT_TRUE(testing::StillBlocked(recv));
    EXPECT_TRUE(testing::StillBlocked(rendezvousSend));
    EXPECT_TRUE(testing::StillBlocked(fullSend));
    EXPECT_EQ(lonely.WaitingSenders(), 1u);
    EXPECT_EQ(full.WaitingSenders(), 1u);
    if (byClose) {
      for (Chan<int>* ch : {&empty, &lonely, &full}) ch->Close();
    } else {
      cancel();
    }
    ASSERT_TRUE(Finishes(recv));
    ASSERT_TRUE(Finishes(rendezvousSend));
    ASSERT_TRUE(Finishes(fullSend));
    EXPECT_EQ(recv.get(), byClose ? RecvStatus::Closed : RecvStatus::Cancelled);
    EXPECT_FALSE(rendezvousSend.get());
    EXPECT_FALSE(fullSend.get());
    EXPECT_EQ(lonely.WaitingSenders(), 0u);
    EXPECT_EQ(full.WaitingSenders(), 0u);
    // The abandoned values are gone, not lodged for a later receiver.
    EXPECT_EQ(lonely.TryRecv(), std::nullopt);
    EXPECT_EQ(full.TryRecv(), 0);
    EXPECT_EQ(full.TryRecv(), std::nullopt);
  }
}

TEST(Chan, CarriesMoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch;
  Context ctx = Background();
  auto send =
      std::async(std::launch::async, [&] { return ch.Send(ctx, std::make_unique<int>(4)); });
  std::optional<std::unique_ptr<int>> got = ch.Recv(ctx);
  ASSERT_TRUE(Finishes(send));
  EXPECT_TRUE(send.get());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 4);
}

// Several senders and receivers race with each other and with cancellation of the senders'
// context. Every value whose Send reported true is received exactly once; no other value is.
TEST(Chan, StressEveryAcceptedValueArrivesOnce) {
  constexpr int kSenders = 4, kReceivers = 4, kPerSender = 2000;
  for (std::size_t capacity : {0u, 3u}) {
    SCOPED_TRACE(capacity);
    Chan<int> ch(capacity);
    auto [sendCtx, stopSenders] = WithCancel(Background());
    auto [recvCtx, stopReceivers] = WithCancel(Background());

    std::mutex mu;
    std::vector<int> accepted, received;
    std::atomic<int> receivedCount{0};
    std::vector<std::thread> senders, receivers;
    for (int s = 0; s < kSenders; s++) {
      senders.emplace_back([&, s, c = sendCtx] {
        std::vector<int> mine;
        for (int i = 0; i < kPerSender; i++) {
          int v = s * kPerSender + i;
          if (ch.Send(c, v)) mine.push_back(v);
        }
        std::lock_guard lock(mu);
        accepted.insert(accepted.end(), mine.begin(), mine.end());
      });
    }
    for (int r = 0; r < kReceivers; r++) {
      receivers.emplace_back([&, c = recvCtx] {
        std::vector<int> mine;
        while (std::optional<int> v = ch.Recv(c)) {
          mine.push_back(*v);
          receivedCount++;
        }
        std::lock_guard lock(mu);
        received.insert(received.end(), mine.begin(), mine.end());
      });
    }
    // Cut the senders off half way so cancellation races with hand-overs.
    ASSERT_TRUE(testing::Eventually([&] { return receivedCount >= kSenders * kPerSender / 2; }));
    stopSenders();
    for (auto& t : senders) t.join();
    ch.Close();  // receivers drain what was buffered, then see Closed
    for (auto& t : receivers) t.join();

    std::sort(accepted.begin(), accepted.end());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, accepted);
    EXPECT_GE(received.size(), std::size_t{kSenders * kPerSender / 2});
    EXPECT_TRUE(std::adjacent_find(received.begin(), received.end()) == received.end());
  }
}

}  // namespace
}  // namespace common::sync
