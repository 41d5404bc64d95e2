#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "events/process/process_linux.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/polling_watcher.h"
#include "support/proc_tree.h"

namespace events::process {
namespace {

using support::Eventually;
using support::LogCapture;

TEST(ProcessPollingInterval, ZeroOrLessMeansTenSeconds) {
  for (auto [configured, want] : {std::pair{0, 10}, {-1, 10}, {INT32_MIN, 10}, {1, 1}, {60, 60}}) {
    model::API api;
    api.PollingIntervalInSec = configured;
    EXPECT_EQ(pollingInterval(api), want) << configured;
  }
}

// A process watcher over a fixture process table, run as the dispatcher runs it, its sleeps
// stepped by the test and its clock the test's.
class ProcessWatcherTest : public ::testing::Test {
 protected:
  void Start(model::Event event) {
    event.Type = "process";
    run.deps.procRoot = tree.Root();
    run.deps.time = time;
    run.Start(&Make, std::move(event), "txn-proc");
  }

  static model::Event event(int32_t poll, int32_t fullEvery, std::vector<std::string> alert,
                            bool onStart = false) {
    model::Event e;
    e.Name = "perfProcess";
    e.API.PollingIntervalInSec = poll;
    e.API.SendFullSnapshotInSeconds = fullEvery;
    e.API.AlertServices = std::move(alert);
    e.SendSnapShotOnStartUp = onStart;
    return e;
  }

  std::vector<util::PerformanceProcess> Receive() {
    auto record = run.Receive();
    EXPECT_NE(record, nullptr);
    if (!record) return {};
    EXPECT_EQ(record->EventType, "perfProcess");
    EXPECT_EQ(record->TxnID, "");
    std::vector<util::PerformanceProcess> list;
    EXPECT_EQ(common::json::Unmarshal(record->EventDataBytes, list), nullptr);
    return list;
  }

  bool Ended() { return run.Ended(); }
  void Cancel() { run.Cancel(); }

  LogCapture log;
  support::ProcTree tree;
  // At second 1000.4 when the test starts.
  std::shared_ptr<support::ManualTime> time = std::make_shared<support::ManualTime>(
      std::chrono::sys_seconds(std::chrono::seconds(1000)) + std::chrono::milliseconds(400));
  support::PollingWatcher run;
  support::SteppedSleeper& sleeper = run.sleeper;
  model::EventMetadataChan& out = run.out;
};

TEST_F(ProcessWatcherTest, StartUpSnapshotBeforeTheFirstSleep) {
  tree.AddSimple("1", "init", "/sbin/init");
  tree.AddSimple("2", "cron", "/usr/sbin/cron");
  Start(event(3600, 0, {}, true));
  auto list = Receive();
  ASSERT_EQ(list.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i].Index, i);
    EXPECT_EQ(list[i].Status, "running");
    EXPECT_EQ(list[i].Type, "perfProcess");
  }
  // The hour-long sleep ends at once.
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(log.Contains("Main context closed. Evnt {perfProcess "));
  // The closing line follows the release of the wait group.
  ASSERT_TRUE(run.WaitReturned());
  EXPECT_TRUE(log.Contains("Closing listener for ListenProcessEvents : {perfProcess "));
}

TEST_F(ProcessWatcherTest, WatchedNamesStartedAndEnded) {
  tree.AddSimple("10", "sshd", "/usr/sbin/sshd");
  tree.AddSimple("11", "sshd", "/usr/sbin/sshd");
  tree.AddSimple("12", "cron", "/usr/sbin/cron");
  Start(event(1, 0, {"sshd"}));

  ASSERT_TRUE(sleeper.Wake());
  auto first = Receive();
  ASSERT_EQ(first.size(), 2u);
  std::map<int32_t, util::PerformanceProcess> byPid;
  for (const auto& r : first) {
    EXPECT_EQ(r.Name, "sshd");
    EXPECT_EQ(r.Status, "running");
    byPid[r.ProcessID] = r;
  }
  ASSERT_TRUE(byPid.contains(10) && byPid.contains(11));

  // Unwatched names come and go without a report (a record would hold the watcher at its send,
  // so it would not sleep again); then one sshd ends.
  ASSERT_TRUE(sleeper.Asleep(2));
  tree.AddSimple("13", "bash", "/bin/bash");
  tree.Remove("12");
  ASSERT_TRUE(sleeper.Step());
  ASSERT_TRUE(sleeper.Step());
  EXPECT_FALSE(out.TryRecv().has_value());
  tree.Remove("11");

  ASSERT_TRUE(sleeper.Wake());
  auto second = Receive();
  ASSERT_EQ(second.size(), 1u);
  auto gone = byPid[11];
  gone.Status = "terminated";
  EXPECT_EQ(second[0], gone);  // the earlier values, time and index included
}

TEST_F(ProcessWatcherTest, NothingToDoSendsNothing) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(1, 0, {}));
  ASSERT_TRUE(sleeper.Step());
  ASSERT_TRUE(sleeper.Step());
  EXPECT_FALSE(out.TryRecv().has_value());
  EXPECT_EQ(sleeper.Sleeps().front(), std::chrono::seconds(1));
}

// Full snapshots fall due at start + 2 s, start + 4 s, ... by the watcher's clock: after a late
// cycle each cycle sends one until the schedule has caught up, and the due times stay on the grid.
TEST_F(ProcessWatcherTest, FullSnapshotsOnAFixedSchedule) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(1, 2, {}));
  ASSERT_TRUE(sleeper.Asleep(1));  // started at second 1000.4 of the test's clock
  struct Cycle {
    int64_t at;  // the clock when the sleep ends
    bool full;
  };
  const Cycle cycles[] = {{1001, false}, {1002, true}, {1003, false}, {1007, true}, {1007, true},
                          {1007, false}, {1008, true}, {1009, false}, {1010, true}};
  std::size_t slept = 1;
  for (const auto& c : cycles) {
    SCOPED_TRACE(c.at);
    time->Set(std::chrono::seconds(c.at - 1000));
    ASSERT_TRUE(sleeper.Wake());
    if (c.full) {
      EXPECT_EQ(Receive().size(), 1u);
    }
    ASSERT_TRUE(sleeper.Asleep(++slept));
    EXPECT_FALSE(out.TryRecv().has_value());
  }
}

TEST_F(ProcessWatcherTest, CancellationEndsAPublishNobodyTakes) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(3600, 0, {}, true));
  // The start-up list waits at its send.
  ASSERT_TRUE(run.AtSend());
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::process
