#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "events/process/process_linux.h"
#include "events/testing/log_capture.h"
#include "support/proc_tree.h"

namespace events::process {
namespace {

using events::testing::Deadline;
using events::testing::Eventually;
using events::testing::LogCapture;

TEST(ProcessPollingInterval, ZeroOrLessMeansTenSeconds) {
  for (auto [configured, want] : {std::pair{0, 10}, {-1, 10}, {INT32_MIN, 10}, {1, 1}, {60, 60}}) {
    model::API api;
    api.PollingIntervalInSec = configured;
    EXPECT_EQ(pollingInterval(api), want) << configured;
  }
}

// A process watcher on its own task over a fixture process table.
class ProcessWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOST_PROC", tree.Root().c_str(), 1); }
  void TearDown() override {
    if (task_.joinable()) {
      cancel_();
      task_.join();
    }
    unsetenv("HOST_PROC");
  }

  void Start(model::Event event) {
    event.Type = "process";
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    wg_.Add(1);
    task_ = std::thread(StartProcessWatcher, ctx, std::ref(out), std::ref(wg_), std::move(event),
                        nullptr, "txn-proc");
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
    auto record = out.Recv(Deadline().Ctx());
    EXPECT_TRUE(record.has_value());
    if (!record) return {};
    EXPECT_EQ((*record)->EventType, "perfProcess");
    EXPECT_EQ((*record)->TxnID, "");
    std::vector<util::PerformanceProcess> list;
    EXPECT_EQ(common::json::Unmarshal((*record)->EventDataBytes, list), nullptr);
    return list;
  }

  bool Ended() { return wg_.Wait(Deadline(std::chrono::seconds(10)).Ctx()); }
  void Cancel() { cancel_(); }

  LogCapture log;
  support::ProcTree tree;
  model::EventMetadataChan out{0};

 private:
  common::sync::CancelFunc cancel_;
  common::sync::WaitGroup wg_;
  std::thread task_;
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
  EXPECT_TRUE(Eventually([&] { return log.Contains("Closing listener for ListenProcessEvents : {perfProcess "); }));
}

TEST_F(ProcessWatcherTest, WatchedNamesStartedAndEnded) {
  tree.AddSimple("10", "sshd", "/usr/sbin/sshd");
  tree.AddSimple("11", "sshd", "/usr/sbin/sshd");
  tree.AddSimple("12", "cron", "/usr/sbin/cron");
  Start(event(1, 0, {"sshd"}));

  auto first = Receive();
  ASSERT_EQ(first.size(), 2u);
  std::map<int32_t, util::PerformanceProcess> byPid;
  for (const auto& r : first) {
    EXPECT_EQ(r.Name, "sshd");
    EXPECT_EQ(r.Status, "running");
    byPid[r.ProcessID] = r;
  }
  ASSERT_TRUE(byPid.contains(10) && byPid.contains(11));

  // Unwatched names come and go without a report; then one sshd ends.
  tree.AddSimple("13", "bash", "/bin/bash");
  tree.Remove("12");
  const std::size_t cycles = log.Count("Received event in default");
  ASSERT_TRUE(Eventually([&] { return log.Count("Received event in default") >= cycles + 2; }));
  EXPECT_FALSE(out.TryRecv().has_value());
  tree.Remove("11");

  auto second = Receive();
  ASSERT_EQ(second.size(), 1u);
  auto gone = byPid[11];
  gone.Status = "terminated";
  EXPECT_EQ(second[0], gone);  // the earlier values, time and index included
  EXPECT_TRUE(log.Contains("diffInSnapshot ::"));
}

TEST_F(ProcessWatcherTest, NothingToDoSendsNothing) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(1, 0, {}));
  ASSERT_TRUE(Eventually([&] { return log.Count("Received event in default") >= 2; }));
  EXPECT_FALSE(out.TryRecv().has_value());
}

TEST_F(ProcessWatcherTest, FullSnapshotsOnAFixedSchedule) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(1, 2, {}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Receive().size(), 1u);
  // Successive due times are exactly one period apart, whatever the cycles' delays.
  const std::regex line("lastSnapshotTime.Unix\\(\\) (\\d+) currentTime.Unix\\(\\) (\\d+) "
                        "SendFullSnapshotInSeconds: 2");
  std::vector<int64_t> due;
  const std::string text = log.Text();
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    due.push_back(std::stoll((*it)[1]));
    EXPECT_GE(std::stoll((*it)[2]), due.back());
  }
  ASSERT_GE(due.size(), 2u);
  for (std::size_t i = 1; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], 2);
}

TEST_F(ProcessWatcherTest, CancellationEndsAPublishNobodyTakes) {
  tree.AddSimple("1", "init", "/sbin/init");
  Start(event(3600, 0, {}, true));
  ASSERT_TRUE(Eventually([&] { return log.Contains("ListenProcessEvents called for  {perfProcess"); }));
  Cancel();
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(out.TryRecv().has_value());
}

}  // namespace
}  // namespace events::process
