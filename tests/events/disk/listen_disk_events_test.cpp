#include "events/disk/listen_disk_events.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/disk/testing/sys_tree.h"
#include "events/testing/log_capture.h"
#include "model/durations.h"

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

std::vector<int64_t> firstSleeps(const SleepSchedule& s, int n) {
  std::vector<int64_t> out;
  int64_t cur = s.base;
  for (int i = 0; i < n; ++i) {
    out.push_back(cur);
    cur = s.Next(cur);
  }
  return out;
}

TEST(DiskSleepSchedule, GrowsToTheMultipleThenStartsOver) {
  struct Case {
    int32_t interval, multiple;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {-3, -1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {5, 3, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5, 6}},
      {7, 1, {7, 7, 7}},
      {1, 2, {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstSleeps(SleepSchedule::FromAPI(apiWith(c.interval, c.multiple)),
                          static_cast<int>(c.sleeps.size())),
              c.sleeps)
        << c.interval << " x " << c.multiple;
  }
}

TEST(DiskSleepSchedule, HugeSettingsNeitherOverflowNorWrap) {
  auto s = SleepSchedule::FromAPI(apiWith(INT32_MAX, INT32_MAX));
  EXPECT_EQ(s.limit, int64_t{INT32_MAX} * INT32_MAX);
  EXPECT_EQ(s.Next(s.base), int64_t{INT32_MAX} + 1);
  EXPECT_EQ(sleepDuration(s.limit), model::kMaxSleepSeconds);
  EXPECT_EQ(sleepDuration(INT32_MAX), std::chrono::seconds(INT32_MAX));
  EXPECT_GT(std::chrono::nanoseconds(sleepDuration(s.limit)).count(), 0);
}

// A disk watcher on its own task over a fixture /sys tree holding sda, started as the dispatcher
// starts it; the test begins once the watcher has taken its first count.
class DiskWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { sys.AddDevice("sda"); }
  void TearDown() override {
    if (task_.joinable()) {
      cancel_();
      task_.join();
    }
    unsetenv("HOST_SYS");
  }

  void Start(int32_t interval, int32_t multiple, std::string txn) {
    setenv("HOST_SYS", sys.Root().c_str(), 1);
    model::Event event;
    event.Name = "disk-inventory";
    event.Type = "disk";
    event.API = apiWith(interval, multiple);
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    wg_.Add(1);
    task_ = std::thread(ListenDiskEvents, ctx, std::ref(out), std::ref(wg_), event, nullptr,
                        std::move(txn));
    ASSERT_TRUE(Eventually([&] { return log.Contains("Configurable Disk Values"); }));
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
  model::EventMetadataChan out{0};

 private:
  common::sync::CancelFunc cancel_;
  common::sync::WaitGroup wg_;
  std::thread task_;
};

TEST_F(DiskWatcherTest, SendsOneRecordPerChangeWithFreshTransactionIds) {
  Start(1, 1, "first-txn");
  // A disk and a partition at once: one record, with the transaction id the watcher began with.
  sys.AddDevice("nvme0n1", {"nvme0n1p1"});
  auto first = Receive();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, (model::EventMetadata{"assetDisk", "", "first-txn"}));
  EXPECT_TRUE(log.Contains("Asset disk changed data last 1, current 3"));

  sys.AddPartition("sda", "sda1");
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
  // Swap one partition-less disk for another: the count stays 1 over several samples.
  sys.RenameDevice("sda", "sdb");
  const std::size_t before = log.Count("Received event in default");
  ASSERT_TRUE(Eventually([&] { return log.Count("Received event in default") >= before + 2; }));
  EXPECT_FALSE(out.TryRecv().has_value());
  EXPECT_FALSE(log.Contains("Asset disk changed data"));

  // The next real change is the first record, still under the first transaction id.
  sys.AddPartition("sda", "sdb1");  // seen as /sys/block/sdb/sdb1
  auto record = Receive();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->TxnID, "first-txn");
  EXPECT_TRUE(log.Contains("Asset disk changed data last 1, current 2"));
}

TEST_F(DiskWatcherTest, CancellationEndsALongSleepAtOnce) {
  Start(20, 1, "txn");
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
  // The watcher logs the change right before it waits at the send.
  ASSERT_TRUE(Eventually([&] { return log.Contains("Asset disk changed data last 1, current 3"); }));
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::disk
