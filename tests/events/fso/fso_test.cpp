/*
 * Tests the filesystem event code at two levels. Watch runs on its own thread against an
 * unbuffered channel, where it either returns at once for an empty event list or idles until
 * cancelled without sending. The table beneath it is used directly: add fills it by path, getEvent
 * and getMeta look a path up in it, and handle empties it once its context has ended.
 */
#include "events/fso/fso.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "support/log_capture.h"

namespace events::fso {
namespace {

using support::Eventually;
using support::LogCapture;

// The plugin path is built from the name, "/plugin/conf" for "conf", so two events with different
// names also differ in their paths when whole events are compared.
model::Event fsEvent(std::string name, std::string path) {
  model::Event event;
  event.Name = std::move(name);
  event.Type = "filesystem";
  event.PluginPaths = {"/plugin/" + event.Name};
  event.API.Path = std::move(path);
  return event;
}

// Runs Watch on a task of its own, as the relay does.
class WatchRun {
 public:
  WatchRun(std::vector<model::Event> events, std::shared_ptr<model::EventMetadataChan> out) {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    cancel_ = cancel;
    task_ = std::thread([this, ctx, events = std::move(events), out] {
      Watch(ctx, events, out, "fs-txn");
      // Set after Watch has returned, so Ended() turning true proves the return and not just the
      // cancellation.
      ended_ = true;
    });
  }
  // Cancelling comes before the join because a Watch with events to monitor returns only on
  // cancellation; joining first would block a test that leaves early.
  ~WatchRun() {
    cancel_();
    task_.join();
  }
  void Cancel() { cancel_(); }
  bool Ended() const { return ended_; }

 private:
  common::sync::CancelFunc cancel_;
  std::atomic<bool> ended_{false};
  std::thread task_;
};

TEST(FSOWatch, NothingToWatchReturnsAtOnce) {
  LogCapture log;
  auto out = std::make_shared<model::EventMetadataChan>(0);
  WatchRun run({}, out);
  // Nothing has cancelled the run at this point, so the end is due to the empty list alone.
  EXPECT_TRUE(Eventually([&] { return run.Ended(); }));
  EXPECT_TRUE(log.Contains("no events to monitor"));
}

TEST(FSOWatch, IdlesUntilCancelledAndNeverSends) {
  LogCapture log;
  auto out = std::make_shared<model::EventMetadataChan>(0);
  WatchRun run({fsEvent("logs", "/var/log/app/")}, out);
  // Nothing is ever offered on the relay channel while it runs.
  EXPECT_FALSE(Eventually([&] { return run.Ended() || out->TryRecv().has_value(); },
                          std::chrono::seconds(1)));
  run.Cancel();
  EXPECT_TRUE(Eventually([&] { return run.Ended(); }));
  EXPECT_FALSE(out->TryRecv().has_value());
  EXPECT_FALSE(log.Contains("no events to monitor"));
}

TEST(FSO, TableByNormalisedPathAndClosestMatch) {
  fso f = newFSO();
  f.add({fsEvent("first", "/var/log/"), fsEvent("logs", "/var/log"),
         fsEvent("conf", "/etc/app.conf"), fsEvent("rel", "data/x")});
  EXPECT_EQ(f.size(), 3u);  // "/var/log/" and "/var/log" are one path; the later event wins

  struct Case {
    std::string path;
    std::string want;  // event name, empty for none
  };
  // The closest match counts path parts that are equal at the same position. "/var/log/app/x.log"
  // splits into "", "var", "log", "app", "x.log" and shares three parts with "/var/log" but just
  // the leading "" with "/etc/app.conf", so "logs" wins. With no part in common there is no match.
  const Case cases[] = {
      {"/var/log", "logs"},            // exact
      {"/var/log/app/x.log", "logs"},  // shares "", "var", "log"
      {"/etc/app.conf", "conf"},
      {"/etc/other", "conf"},  // shares "", "etc"
      {"data/y", "rel"},       // shares "data"
      {"other/x", "rel"},      // shares "x" at the same position
      {"zzz", ""},             // shares nothing
      {"/var/log/", "logs"},   // not stored as such; closest match
  };
  for (const auto& c : cases) {
    auto event = f.getEvent(c.path);
    EXPECT_EQ(event ? event->Name : std::string(), c.want) << "path: " << c.path;
  }
}

TEST(FSO, MetaRecordCarriesTheWholeEvent) {
  LogCapture log;
  fso f = newFSO();
  const auto event = fsEvent("conf", "/etc/a<b>&c.conf");
  f.add({event});

  auto [record, err] = f.getMeta("/etc/a<b>&c.conf", "fs-txn");
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->EventType, "filesystem");
  EXPECT_EQ(record->EventDataBytes, common::json::Marshal(event));
  EXPECT_NE(record->EventDataBytes.find("\\u003cb\\u003e\\u0026c"), std::string::npos);
  // The transaction id passed to getMeta is not stamped on the record.
  EXPECT_EQ(record->TxnID, "");
  model::Event back;
  ASSERT_EQ(common::json::Unmarshal(record->EventDataBytes, back), nullptr);
  EXPECT_EQ(back, event);

  auto [none, missing] = f.getMeta("zzz", "fs-txn");
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Error(), "no event by path zzz");
}

TEST(FSO, HandlerDropsTheTableWhenItsContextEnds) {
  fso f = newFSO();
  f.add({fsEvent("logs", "/var/log")});
  auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
  // Cancelled before handle is called, so handle can run on the test's own thread and return
  // without a second one to stop it.
  cancel();
  f.handle(ctx);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.getEvent("/var/log"), nullptr);
}

}  // namespace
}  // namespace events::fso
