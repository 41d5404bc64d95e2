#include "events/disk/listen_disk_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "events/disk/testing/sys_tree.h"
#include "support/counted_sleeper.h"
#include "support/log_capture.h"
#include "support/polling_watcher.h"

namespace events::disk {
namespace {

using support::Eventually;
using support::LogCapture;
using testing::SysTree;

model::API apiWith(int32_t interval, int32_t multiple) {
  model::API api;
  api.PollingIntervalInSec = interval;
  api.ThresholdFreqServiceInMultiples = multiple;
  return api;
}

// A disk watcher over a fixture /sys tree holding sda, run as the dispatcher runs it, its sleeps
// stepped by the test; the test begins once the watcher has taken its first count and sleeps.
class DiskWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { sys.AddDevice("sda"); }

  void Start(int32_t interval, int32_t multiple, std::string txn, bool realSleeps = false) {
    run.deps.sysRoot = sys.Root().string();
    if (realSleeps) run.deps.sleep = realSleeper.Sleeper();
    model::Event event;
    event.Name = "disk-inventory";
    event.Type = "disk";
    event.API = apiWith(interval, multiple);
    run.Start(&Make, event, std::move(txn));
    if (realSleeps) {
      ASSERT_TRUE(realSleeper.Asleep(1));
    } else {
      ASSERT_TRUE(sleeper.Asleep(1));
    }
  }

  void Cancel() { run.Cancel(); }
  bool Ended() { return run.Ended(); }
  std::shared_ptr<model::EventMetadata> Receive() { return run.Receive(); }

  LogCapture log;
  SysTree sys;
  support::CountedSleeper realSleeper;
  support::PollingWatcher run;
  support::SteppedSleeper& sleeper = run.sleeper;
  model::EventMetadataChan& out = run.out;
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
  ASSERT_TRUE(run.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for disk Listener : "));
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
  EXPECT_TRUE(log.Contains("Configurable Disk Values are PollingIntervalInSec: 2"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sleeper.Step());
  using std::chrono::seconds;
  EXPECT_EQ(sleeper.Sleeps(), (std::vector<std::chrono::nanoseconds>{
                                  seconds(2), seconds(3), seconds(4), seconds(2), seconds(3)}));
}

// A second of the schedule lasts what the limits handed to the watcher say.
TEST_F(DiskWatcherTest, ASecondOfTheScheduleIsTheLimitsDiskSecond) {
  run.deps.limits.DiskSecond = std::chrono::milliseconds(250);
  Start(2, 2, "txn");
  ASSERT_TRUE(sleeper.Step());
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeper.Sleeps(),
            (std::vector<std::chrono::nanoseconds>{milliseconds(500), milliseconds(750)}));
}

TEST_F(DiskWatcherTest, CancellationEndsALongSleepAtOnce) {
  Start(20, 1, "txn", /*realSleeps=*/true);
  sys.AddDevice("sdb");  // would be reported at the first sample, which must never come
  Cancel();
  EXPECT_TRUE(Ended());  // well under the 20-second sleep
  EXPECT_EQ(realSleeper.Begun(), 1u);
  EXPECT_FALSE(out.TryRecv().has_value());
  EXPECT_FALSE(log.Contains("Asset disk changed data"));
  // The closing line follows the release of the wait group.
  ASSERT_TRUE(run.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for disk Listener : "));
}

TEST_F(DiskWatcherTest, CancellationDropsARecordNobodyTakes) {
  Start(1, 1, "txn");
  sys.AddDevice("sdb", {"sdb1"});
  ASSERT_TRUE(sleeper.Wake());
  ASSERT_TRUE(run.AtSend());
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::disk
