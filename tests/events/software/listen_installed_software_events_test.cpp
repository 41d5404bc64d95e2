#include "events/software/listen_installed_software_events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/software/testing/packages.h"
#include "support/log_capture.h"
#include "support/polling_watcher.h"

namespace events::software {
namespace {

using support::Eventually;
using support::LogCapture;
using testing::Pkg;
using testing::SnapshotOf;

// What the driven watcher's snapshots give. Waits: fails only once the watcher is cancelled, as a
// listing cut short does.
enum class Source { Lists, Fails, Throws, Waits };

// A watcher run as the dispatcher runs it whose sleeps and snapshots the test drives: each sleep
// waits for a step of the test, and each snapshot gives the listing (or failure) the test set last.
class DrivenWatcher {
 public:
  DrivenWatcher(int32_t interval, int32_t multiple, SoftwareSnapShot first,
                Source source = Source::Lists)
      : listing_(std::move(first)), source_(source) {
    model::Event event;
    event.Name = "software-inventory";
    event.Type = "linuxInstalledSoftware";
    event.API.PollingIntervalInSec = interval;
    event.API.ThresholdFreqServiceInMultiples = multiple;
    Snapshotter snapshot = [this](const common::sync::Context& ctx, const std::string& txn) {
      std::unique_lock lock(mu_);
      snapshotTxns_.push_back(txn);
      if (source_ == Source::Waits) {
        lock.unlock();
        ctx.Wait();
        return std::pair{SoftwareSnapShot(),
                         common::errors::New("Installed Software query cancelled")};
      }
      if (source_ == Source::Throws) throw std::runtime_error("listing exploded");
      common::errors::Error err;
      if (source_ == Source::Fails) err = common::errors::New("Installed Software query timeout");
      return std::pair{listing_, err};
    };
    run_.Start(std::make_unique<InstalledSoftwareWatcher>(event, std::move(snapshot)), event,
               "first-txn");
  }
  // The watcher goes before what its snapshots read.
  ~DrivenWatcher() { run_.Stop(); }

  void SetListing(SoftwareSnapShot s) {
    std::lock_guard lock(mu_);
    listing_ = std::move(s);
  }
  void SetSource(Source source) {
    std::lock_guard lock(mu_);
    source_ = source;
  }
  // The sleeps asked for so far, in seconds.
  std::vector<int64_t> Sleeps() {
    std::vector<int64_t> seconds;
    for (auto d : run_.sleeper.Sleeps()) {
      seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    return seconds;
  }
  // The transaction id each snapshot was taken under, in order.
  std::vector<std::string> SnapshotTxns() {
    std::lock_guard lock(mu_);
    return snapshotTxns_;
  }

  // True once the watcher sleeps for the n-th time (or has ended).
  bool Asleep(std::size_t n) {
    return Eventually([&] { return Sleeps().size() >= n || run_.Returned(); });
  }
  // Ends the current sleep and waits until the watcher sleeps again or ends: one whole cycle
  // without a change to send.
  bool Step() {
    const std::size_t n = Sleeps().size();
    return Wake() && Asleep(n + 1);
  }
  // Ends the current sleep; the cycle it starts may stop at the send.
  bool Wake() { return run_.sleeper.Wake(); }

  std::shared_ptr<model::EventMetadata> Receive() { return run_.Receive(); }
  void Cancel() { run_.Cancel(); }
  bool Ended() { return run_.Ended(); }
  bool WaitReturned() { return run_.WaitReturned(); }
  bool AtSend() { return run_.AtSend(); }

 private:
  std::mutex mu_;
  SoftwareSnapShot listing_;
  Source source_;
  std::vector<std::string> snapshotTxns_;
  support::PollingWatcher run_;

 public:
  model::EventMetadataChan& out = run_.out;
};

TEST(SoftwareWatcher, SleepsGrowToTheMultipleThenStartOver) {
  LogCapture log;
  struct Case {
    int32_t interval, multiple;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {-4, -1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 10, 11}},
      {3, 2, {3, 4, 5, 6, 3, 4}},
      {5, 1, {5, 5, 5}},
  };
  for (const auto& c : cases) {
    DrivenWatcher w(c.interval, c.multiple, SnapshotOf({Pkg("bash", "5.1")}));
    ASSERT_TRUE(w.Asleep(1));
    while (w.Sleeps().size() < c.sleeps.size()) ASSERT_TRUE(w.Step());
    EXPECT_EQ(w.Sleeps(), c.sleeps) << c.interval << " x " << c.multiple;
  }
  EXPECT_TRUE(log.Contains("Configurable Installed Software Values are PollingIntervalInSec: -4"));
}

TEST(SoftwareWatcher, InstallUpgradeAndRemovalEachSendOneRecord) {
  LogCapture log;
  DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
  ASSERT_TRUE(w.Asleep(1));
  // Nothing at start, nothing while the listing stays the same.
  ASSERT_TRUE(w.Step());
  ASSERT_TRUE(w.Step());
  EXPECT_FALSE(w.out.TryRecv().has_value());
  EXPECT_FALSE(log.Contains("Asset InstalledSoftware changed data for"));

  w.SetListing(SnapshotOf({Pkg("bash", "5.1"), Pkg("curl", "7.88")}));
  ASSERT_TRUE(w.Wake());
  auto installed = w.Receive();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(*installed, (model::EventMetadata{"assetLinuxInstalledSoftware", "", "first-txn"}));
  EXPECT_TRUE(
      log.Contains("Asset InstalledSoftware changed data for[{Name:curl Publisher:Debian "
                   "Version:7.88 "));

  w.SetListing(SnapshotOf({Pkg("bash", "5.2"), Pkg("curl", "7.88")}));
  ASSERT_TRUE(w.Wake());
  auto upgraded = w.Receive();
  ASSERT_NE(upgraded, nullptr);
  EXPECT_EQ(upgraded->EventType, "assetLinuxInstalledSoftware");
  EXPECT_EQ(upgraded->EventDataBytes, "");
  EXPECT_EQ(upgraded->TxnID.size(), 36u);
  EXPECT_NE(upgraded->TxnID, "first-txn");
  EXPECT_TRUE(log.Contains("[{Name:bash Publisher:Debian Version:5.2 "));
  // The id was drawn after the first record and used from the next snapshot on.
  EXPECT_EQ(w.SnapshotTxns().back(), upgraded->TxnID);

  w.SetListing(SnapshotOf({Pkg("bash", "5.2")}));
  ASSERT_TRUE(w.Wake());
  auto removed = w.Receive();
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->TxnID.size(), 36u);
  EXPECT_NE(removed->TxnID, upgraded->TxnID);
  EXPECT_TRUE(
      log.Contains("[{Name:curl Publisher:Debian Version:7.88 InstallDate:0001-01-01 "
                   "00:00:00 +0000 UTC UserName:DELETE "));

  // Nothing more while the listing stays the same.
  ASSERT_TRUE(w.Step());
  EXPECT_FALSE(w.out.TryRecv().has_value());

  w.Cancel();
  EXPECT_TRUE(w.Ended());
  // Logged right after the watcher leaves the wait group.
  ASSERT_TRUE(w.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for installed software Listener : "));
}

TEST(SoftwareWatcher, AFailedFirstSnapshotEndsTheWatcher) {
  LogCapture log;
  DrivenWatcher w(1, 1, {}, Source::Fails);
  EXPECT_TRUE(w.Ended());
  EXPECT_TRUE(w.Sleeps().empty());
  EXPECT_TRUE(log.Contains("Unable to fetch Data Unable to create Installed Software SnapShot"));
  // Logged right after the watcher leaves the wait group.
  ASSERT_TRUE(w.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for installed software Listener : "));
}

TEST(SoftwareWatcher, ALaterFailureSendsNothingAndKeepsTheLastSnapshot) {
  LogCapture log;
  DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
  ASSERT_TRUE(w.Asleep(1));
  w.SetListing(SnapshotOf({Pkg("bash", "5.1"), Pkg("curl", "7.88")}));
  w.SetSource(Source::Fails);
  ASSERT_TRUE(w.Step());
  EXPECT_TRUE(log.Contains(
      "Unable to fetch Data Unable to take current InstalledSoftware snapshot Installed Software "
      "query timeout"));
  EXPECT_FALSE(w.out.TryRecv().has_value());

  // The next good listing is compared with the last good one.
  w.SetSource(Source::Lists);
  ASSERT_TRUE(w.Wake());
  auto record = w.Receive();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->TxnID, "first-txn");
  EXPECT_TRUE(log.Contains("changed data for[{Name:curl "));
}

TEST(SoftwareWatcher, AFailureIsCaughtLoggedAndEndsOnlyThisWatcher) {
  LogCapture log;
  DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
  ASSERT_TRUE(w.Asleep(1));
  w.SetSource(Source::Throws);
  ASSERT_TRUE(w.Wake());
  EXPECT_TRUE(w.Ended());
  EXPECT_TRUE(log.Contains(
      "Unable to fetch Data Exception Installed Software: listing exploded StackTrace : "));
  // Logged right after the watcher leaves the wait group.
  ASSERT_TRUE(w.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for installed software Listener : "));
}

TEST(SoftwareWatcher, CancellationEndsASleepAtOnceWithoutAnotherSnapshot) {
  LogCapture log;
  DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
  ASSERT_TRUE(w.Asleep(1));
  w.Cancel();
  EXPECT_TRUE(w.Ended());
  EXPECT_EQ(w.SnapshotTxns().size(), 1u);
  EXPECT_TRUE(log.Contains("Main context closed. Evnt "));
}

TEST(SoftwareWatcher, AListingCutShortByCancellationIsNoError) {
  LogCapture log;
  {
    // During the first listing.
    DrivenWatcher w(1, 1, {}, Source::Waits);
    ASSERT_TRUE(Eventually([&] { return w.SnapshotTxns().size() == 1; }));
    w.Cancel();
    EXPECT_TRUE(w.Ended());
  }
  {
    // During a later one.
    DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
    ASSERT_TRUE(w.Asleep(1));
    w.SetSource(Source::Waits);
    ASSERT_TRUE(w.Wake());
    ASSERT_TRUE(Eventually([&] { return w.SnapshotTxns().size() == 2; }));
    w.Cancel();
    EXPECT_TRUE(w.Ended());
  }
  EXPECT_FALSE(log.Contains("Unable to fetch Data")) << log.Text();
  EXPECT_EQ(log.Count("Main context closed. Evnt "), 2u);
}

TEST(SoftwareWatcher, CancellationDropsARecordNobodyTakes) {
  LogCapture log;
  DrivenWatcher w(1, 1, SnapshotOf({Pkg("bash", "5.1")}));
  ASSERT_TRUE(w.Asleep(1));
  w.SetListing(SnapshotOf({}));
  ASSERT_TRUE(w.Wake());
  ASSERT_TRUE(w.AtSend());
  w.Cancel();
  EXPECT_TRUE(w.Ended());
  EXPECT_FALSE(w.out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::software
