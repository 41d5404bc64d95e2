#include "events/disk/listen_disk_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/disk/testing/sys_tree.h"
#include "events/testing/log_capture.h"
#include "support/stepped_sleeper.h"

namespace events::disk {
namespace {

using events::testing::Deadline;
using events::testing::Eventually;
using events::testing::LogCapture;
using testing::SysTree;

model::API apiWith(int32_t interval, int32_t multiple) {
  model::API api;
  api.PollingIntervalInSec = interval;
  api.ThresholdFreqServiceInMultiples = multiple;
  return api;
}

// A disk watcher on its own task over a fixture /sys tree holding sda, started as the dispatcher
// starts it, its sleeps stepped by the test; the test begins once the watcher has taken its first
// count and sleeps.
class DiskWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { sys.AddDevice("sda"); }
  void TearDown() override {
    if (task_.joinable()) {
      cancel_();
      task_.join();
    }
  }

  void Start(int32_t interval, int32_t multiple, std::string txn, bool realSleeps = false) {
    deps_.sysRoot = sys.Root().string();
    if (!realSleeps) deps_.sleep = sleeper.Sleeper();
    model::Event event;
    event.Name = "disk-inventory";
    event.Type = "disk";
    event.API = apiWith(interval, multiple);
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    wg_.Add(1);
    task_ = std::thread([this, ctx, event, txn = std::move(txn)]() mutable {
      auto watcher = Make({event, nullptr, deps_});
      polling::RunPolling(ctx, out, wg_, event, txn, deps_.sleep, *watcher);
    });
    ASSERT_TRUE(Eventually([&] { return log.Contains("Configurable Disk Values"); }));
    if (!realSleeps) {
      ASSERT_TRUE(sleeper.Asleep(1));
    }
  }

  void Cancel() { cancel_(); }
  // True once the watcher has left the wait group, within a generous bound.
  bool Ended() { return wg_.Wait(Deadline(std::chrono::seconds(10)).Ctx()); }

  std::shared_ptr<model::EventMetadata> Receive() {
    auto record = out.Recv(Deadline().Ctx());
    return record ? *record : nullptr;
  }

  LogCapture log;
  SysTree sys;
  support::SteppedSleeper sleeper;
  model::EventMetadataChan out{0};

 private:
  polling::Deps deps_;
  common::sync::CancelFunc cancel_;
  common::sync::WaitGroup wg_;
  std::thread task_;
};

TEST_F(DiskWatcherTest, SendsOneRecordPerChangeWithFreshTransactionIds) {
  Start(1, 1, "first-txn");
  // A disk and a partition at once: one record, with the transaction id the watcher began with.
  sys.AddDevice("nvme0n1", {"nvme0n1p1"});
  ASSERT_TRUE(sleeper.Wake());
  auto first = Receive();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, (model::EventMetadata{"assetDisk", "", "first-txn"}));
  EXPECT_TRUE(log.Contains("Asset disk changed data last 1, current 3"));

  sys.AddPartition("sda", "sda1");
  ASSERT_TRUE(sleeper.Wake());
  auto second = Receive();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->EventType, "assetDisk");
  EXPECT_EQ(second->EventDataBytes, "");
  EXPECT_NE(second->TxnID, "first-txn");
  EXPECT_EQ(second->TxnID.size(), 36u);

  Cancel();
  EXPECT_TRUE(Ended());
  // The closing line follows the release of the wait group.
  EXPECT_TRUE(Eventually([&] { return log.Contains("Closing listener for disk Listener : "); }));
}

TEST_F(DiskWatcherTest, UnchangedCountSendsNothing) {
  Start(1, 1, "first-txn");
  // Swap one partition-less disk for another: the count stays 1 over several samples. A record
  // would hold the watcher at its send, so it would never sleep again.
  sys.RenameDevice("sda", "sdb");
  ASSERT_TRUE(sleeper.Step());
  ASSERT_TRUE(sleeper.Step());
  EXPECT_FALSE(out.TryRecv().has_value());

  // The next real change is the first record, still under the first transaction id.
  sys.AddPartition("sda", "sdb1");  // seen as /sys/block/sdb/sdb1
  ASSERT_TRUE(sleeper.Wake());
  auto record = Receive();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->TxnID, "first-txn");
  EXPECT_TRUE(log.Contains("Asset disk changed data last 1, current 2"));
}

TEST_F(DiskWatcherTest, SleepsGrowToTheMultipleThenStartOver) {
  Start(2, 2, "txn");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sleeper.Step());
  using std::chrono::seconds;
  EXPECT_EQ(sleeper.Sleeps(), (std::vector<std::chrono::nanoseconds>{
                                  seconds(2), seconds(3), seconds(4), seconds(2), seconds(3)}));
}

TEST_F(DiskWatcherTest, CancellationEndsALongSleepAtOnce) {
  Start(20, 1, "txn", /*realSleeps=*/true);
  sys.AddDevice("sdb");  // would be reported at the first sample, which must never come
  Cancel();
  EXPECT_TRUE(Ended());  // well under the 20-second sleep
  EXPECT_FALSE(log.Contains("Asset disk changed data"));
  // The closing line follows the release of the wait group.
  EXPECT_TRUE(Eventually([&] { return log.Contains("Closing listener for disk Listener : "); }));
}

TEST_F(DiskWatcherTest, CancellationDropsARecordNobodyTakes) {
  Start(1, 1, "txn");
  sys.AddDevice("sdb", {"sdb1"});
  ASSERT_TRUE(sleeper.Wake());
  // The watcher logs the change right before it waits at the send.
  ASSERT_TRUE(
      Eventually([&] { return log.Contains("Asset disk changed data last 1, current 3"); }));
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::disk
