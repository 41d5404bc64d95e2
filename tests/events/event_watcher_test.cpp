/*
 * Drives watchers from NewWatcher through Watch and checks what a caller depends on: the returned
 * error, the wait group's count and the logged line. An event that is refused, or whose task fails
 * to start, must leave the count at zero; waiting under an already cancelled context reads that
 * count without blocking. In the test with live watchers, a fixture tree supplies the disks,
 * stepped sleepers decide when the next count happens, and records arrive on each watcher's own
 * channel. There the context is cancelled and the tasks are joined before the watchers are
 * destroyed.
 */
#include "events/event_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "common/errors/error.h"
#include "common/sync/scope_exit.h"
#include "common/sync/tasks.h"
#include "events/disk/testing/sys_tree.h"
#include "support/cancelled_context.h"
#include "support/deadline.h"
#include "support/log_capture.h"
#include "support/stepped_sleeper.h"

namespace events {
namespace {

using events::disk::testing::SysTree;
using support::Deadline;
using support::Eventually;
using support::LogCapture;

// The default name "e" and the empty plugin list are what the expected error text "event: {e [] "
// starts with, so changing either breaks that prefix.
model::Event eventOfType(std::string type, std::string name = "e") {
  model::Event event;
  event.Name = std::move(name);
  event.Type = std::move(type);
  event.API.PollingIntervalInSec = 1;
  event.API.ThresholdFreqServiceInMultiples = 1;
  return event;
}

TEST(LinuxEventWatcher, UnsupportedTypesStartNothing) {
  LogCapture log;
  auto cfg = std::make_shared<const model::Config>();
  // The type must match exactly: a capital letter or a blank at either end makes "disk"
  // unsupported. "wmi", "registry" and "net" are refused here too, although they do get a listener
  // in the table of the Kinds test.
  for (std::string type : {"Disk", "disk ", " disk", "wmi", "registry", "filesystem", "net", ""}) {
    auto watcher = NewWatcher(cfg, polling::Deps{});
    common::sync::WaitGroup wg;
    auto err = watcher->Watch(common::sync::Background(), eventOfType(type), wg, nullptr, "txn-1");
    ASSERT_NE(err, nullptr) << "type: '" << type << "'";
    // A result of 0 from rfind with start 0 means "begins with", so the rest of the printed event
    // is left open. For "Disk" the text begins "unsupported event type: Disk, event: {e [] ".
    EXPECT_EQ(err->Error().rfind("unsupported event type: " + type + ", event: {e [] ", 0), 0u)
        << err->Error();
    EXPECT_TRUE(wg.Wait(support::CancelledContext())) << "a task was counted for '" << type << "'";
    EXPECT_TRUE(log.Contains("Unable to fetch Data " + err->Error())) << log.Text();
  }
}

// Which configured events get a listener in a generation, and which of those a watcher.
TEST(Kinds, ListenersAndWatchersByType) {
  struct Case {
    std::string type;
    bool listens;
    bool watched;
  };
  // The last row is five bytes long, "disk" and a NUL. A lookup that treated the type as a C
  // string would stop at the NUL and take it for "disk".
  const Case cases[] = {
      {"disk", true, true},      {"linuxInstalledSoftware", true, true},
      {"process", true, true},   {"service", true, true},
      {"net", true, false},      {"wmi", true, false},
      {"user", true, false},     {"share", true, false},
      {"registry", true, false}, {"filesystem", false, false},
      {"Disk", false, false},    {"process ", false, false},
      {"", false, false},        {std::string("disk\0", 5), false, false},
  };
  for (const Case& c : cases) {
    const Kind* kind = KindOf(c.type);
    EXPECT_EQ(Listens(c.type), c.listens) << "type: '" << c.type << "'";
    // Being watched takes both an entry and a make function, so an entry without one counts as
    // listened to but not watched.
    EXPECT_EQ(kind != nullptr && kind->make != nullptr, c.watched) << "type: '" << c.type << "'";
  }
}

TEST(LinuxEventWatcher, UnsupportedErrorKeepsPercentSignsLiterally) {
  LogCapture log;
  auto watcher = NewWatcher(std::make_shared<const model::Config>(), polling::Deps{});
  common::sync::WaitGroup wg;
  // Both the type and the name hold formatting verbs, so text taken from the configuration would
  // be changed if the finished message were used as a format string again.
  auto err = watcher->Watch(common::sync::Background(), eventOfType("x%s", "50%v %d"), wg, nullptr,
                            "txn-1");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error().rfind("unsupported event type: x%s, event: {50%v %d [] ", 0), 0u)
      << err->Error();
  EXPECT_TRUE(log.Contains(err->Error())) << log.Text();
  // Go-style formatting writes "%!" for a verb it has no argument for, so finding it in the log
  // would mean the message was formatted twice.
  EXPECT_FALSE(log.Contains("%!")) << log.Text();
}

TEST(LinuxEventWatcher, PlatformOnlyOperationsDoNothing) {
  auto watcher = NewWatcher(std::make_shared<const model::Config>(), polling::Deps{});
  // An empty string with a null error is success without data, not a failure, and an empty query
  // gets the same answer.
  EXPECT_EQ(watcher->RunWMIQuery("SELECT * FROM Win32_Service"),
            std::make_pair(std::string(), common::errors::Error()));
  EXPECT_EQ(watcher->RunWMIQuery(""), std::make_pair(std::string(), common::errors::Error()));
  EXPECT_EQ(watcher->CloseWatcher(), nullptr);
  EXPECT_EQ(&watcher->GetEventListener(), &watcher->EventChannel);
  EXPECT_EQ(watcher->EventChannel.Cap(), 0u);
}

TEST(LinuxEventWatcher, TwoDiskEventsRunIndependentWatchers) {
  LogCapture log;
  common::sync::Tasks tasks;
  // The launcher holds a reference to tasks, which is declared first so that it outlives the
  // watchers using it.
  const TaskLauncher launch = [&tasks](std::function<void()> task) { tasks.Go(std::move(task)); };
  SysTree sys;
  sys.AddDevice("sda");
  // With a sleeper apiece, the test can tell when each watcher has reached its sleep and wake it
  // separately.
  support::SteppedSleeper sleeperA, sleeperB;
  const polling::Deps depsA{.sysRoot = sys.Root().string(), .sleep = sleeperA.Sleeper()};
  const polling::Deps depsB{.sysRoot = sys.Root().string(), .sleep = sleeperB.Sleeper()};
  auto cfg = std::make_shared<const model::Config>();
  auto [gen, cancel] = common::sync::WithCancel(common::sync::Background());
  common::sync::WaitGroup wg;
  {
    auto first = NewWatcher(cfg, depsA, launch);
    auto second = NewWatcher(cfg, depsB, launch);
    // A failed assertion below leaves early: the watchers still end before their channels go.
    common::sync::ScopeExit stop([&, cancel = cancel] {
      cancel();
      tasks.Wait();
    });
    // The records received below have the same type and empty data, so distinct channels and
    // transaction ids are what show that neither watcher took the other's place.
    ASSERT_NE(&first->GetEventListener(), &second->GetEventListener());
    ASSERT_EQ(first->Watch(gen, eventOfType("disk", "a"), wg, nullptr, "txn-a"), nullptr);
    ASSERT_EQ(second->Watch(gen, eventOfType("disk", "b"), wg, nullptr, "txn-b"), nullptr);
    // Counted before Watch returned.
    EXPECT_FALSE(wg.Wait(support::CancelledContext()));

    // Both have taken their first count; each one's next count sees the new disk.
    ASSERT_TRUE(sleeperA.Asleep(1) && sleeperB.Asleep(1));
    // Added any earlier, sdb could already be part of a watcher's first count, and the next count
    // would find no change to report.
    sys.AddDevice("sdb");
    ASSERT_TRUE(sleeperA.Wake() && sleeperB.Wake());
    // One deadline bounds both receives, so a record that does not arrive fails the test instead
    // of hanging it.
    Deadline bound;
    auto a = first->GetEventListener().Recv(bound.Ctx());
    auto b = second->GetEventListener().Recv(bound.Ctx());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(**a, (model::EventMetadata{"assetDisk", "", "txn-a"}));
    EXPECT_EQ(**b, (model::EventMetadata{"assetDisk", "", "txn-b"}));

    cancel();
    EXPECT_TRUE(wg.Wait(Deadline(std::chrono::seconds(10)).Ctx()));
    tasks.Wait();  // as a generation does before it lets its dispatchers go
  }
}

// A watcher task that cannot be started (the process is out of threads, or the dispatcher was
// made only for queries) is an error of Watch, logged with the event, and leaves the wait group as
// it was.
TEST(LinuxEventWatcher, TaskThatCannotStartIsAnErrorNotACrash) {
  struct Case {
    TaskLauncher launch;
    std::string reason;
  };
  // The first launcher throws the error that thread creation gives when the system has no thread
  // to spare; its system text becomes the end of Watch's error. The null launcher must be noticed
  // before it is called, giving "unable to start watcher for event type: disk: no task launcher".
  const Case cases[] = {
      {[](std::function<void()>) {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       "Resource temporarily unavailable"},
      {nullptr, "no task launcher"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto watcher = NewWatcher(std::make_shared<const model::Config>(), polling::Deps{}, c.launch);
    common::sync::WaitGroup wg;
    auto err = watcher->Watch(common::sync::Background(), eventOfType("disk", "disks"), wg, nullptr,
                              "txn-1");
    ASSERT_NE(err, nullptr) << c.reason;
    EXPECT_EQ(err->Error(), "unable to start watcher for event type: disk: " + c.reason);
    EXPECT_TRUE(wg.Wait(support::CancelledContext()))
        << "the count of the task that never ran was not given back";
    EXPECT_TRUE(log.Contains("txn-1")) << log.Text();
    EXPECT_TRUE(log.Contains("Unable to fetch Data " + err->Error())) << log.Text();
  }
}

}  // namespace
}  // namespace events
