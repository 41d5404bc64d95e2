#include "events/service/tracking.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "common/json/json.h"
#include "events/service/snapshot_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

using namespace std::chrono_literals;
using support::LogCapture;

Service svc(const std::string& name, const std::string& status) {
  Service s;
  s.Name = name;
  s.DisplayName = name;
  s.ServiceStatus = status;
  return s;
}

// Keeps the order of the list, so comparing the result checks the order of the services as well as
// their states.
std::vector<std::string> namesAndStates(const std::vector<Service>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Name + "=" + s.ServiceStatus);
  return out;
}

// Every text field, its bytes not UTF-8: the record read back from the snapshot file's JSON says
// the same as the fresh one, and another text in the same field still does not.
TEST(SameService, EveryTextFieldComparesAsTheSnapshotFileKeepsIt) {
  common::json::ForEachField<Service>([&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, std::string>) {
      SCOPED_TRACE(std::string(field.name));
      Service fresh = svc("cron.service", "running");
      fresh.*field.member =
          "a\xFF\xC3"
          "b";
      ServiceSnapshot stored;
      ASSERT_EQ(
          common::json::Unmarshal(common::json::Marshal(ServiceSnapshot{{"x", fresh}}), stored),
          nullptr);
      const Service& readBack = stored.at("x");
      ASSERT_NE(readBack.*field.member, fresh.*field.member);  // the file changed the bytes
      EXPECT_TRUE(sameService(readBack, fresh));
      EXPECT_TRUE(sameService(fresh, readBack));

      Service other = fresh;
      other.*field.member =
          "a\xFF\xC3"
          "c";
      EXPECT_FALSE(sameService(readBack, other));
    }
  });
}

TEST(DiffServiceSnapShot, ChangedNewAndRemovedServices) {
  LogCapture log;
  NewServiceSet newServices;
  ServiceSnapshot last{
      {"a", svc("a", "running")}, {"b", svc("b", "running")}, {"gone", svc("gone", "running")}};
  ServiceSnapshot current{
      {"a", svc("a", "running")}, {"b", svc("b", "stopped")}, {"fresh", svc("fresh", "running")}};
  auto changed = diffServiceSnapShot("txn", last, current, newServices);
  EXPECT_EQ(namesAndStates(changed),
            (std::vector<std::string>{"b=stopped", "fresh=running", "gone=DELETE"}));
  // The diff has updated last in place, which is why the same call further down finds no change.
  EXPECT_EQ(last, current);
  EXPECT_EQ(newServices.Names(), std::vector<std::string>{"fresh"});
  EXPECT_TRUE(log.Contains("New Service added : {fresh fresh   false running  false false 0 0 0}"));
  EXPECT_TRUE(diffServiceSnapShot("txn", last, current, newServices).empty());
}

// A name that is not UTF-8 (an upstart job's file name) comes back from the snapshot file in its
// stored form. After a restart it is still the same service: not new again, not removed, a change
// of it is reported under the name the system gives, and its going is reported once.
TEST(DiffServiceSnapShot, ANameThatIsNotUTF8IsTheSameServiceAfterTheSnapshotFile) {
  LogCapture log;
  support::TempDir dir;
  const std::string file = dir / "snapshot.json";
  const std::string job =
      "job\xFF\xC3"
      "x";
  ServiceSnapshot current{{job, svc(job, "running")}, {"cron", svc("cron", "running")}};
  const auto restart = [&](const ServiceSnapshot& last) {
    EXPECT_TRUE(dumpSnapshotIntoFile("txn", file, last));
    return readSnapshotFromFile("txn", file);
  };

  NewServiceSet newServices;
  ServiceSnapshot last;
  EXPECT_EQ(namesAndStates(diffServiceSnapShot("txn", last, current, newServices)),
            (std::vector<std::string>{"cron=running", job + "=running"}));
  EXPECT_EQ(newServices.Size(), 2u);

  NewServiceSet afterRestart;
  last = restart(last);
  ASSERT_EQ(last.count(job), 0u) << "the file kept the name's bytes";
  EXPECT_EQ(namesAndStates(diffServiceSnapShot("txn", last, current, afterRestart)),
            std::vector<std::string>{});
  EXPECT_EQ(afterRestart.Size(), 0u);
  EXPECT_EQ(last.count(job), 1u);

  last = restart(last);
  current.at(job).ServiceStatus = "stopped";
  KnownStates before;
  EXPECT_EQ(namesAndStates(diffServiceSnapShot("txn", last, current, afterRestart, &before)),
            std::vector<std::string>{job + "=stopped"});
  EXPECT_EQ(last, current);
  EXPECT_EQ(before.count(job), 1u);
  EXPECT_EQ(afterRestart.Size(), 0u);

  last = restart(last);
  current.erase(job);
  const auto gone = diffServiceSnapShot("txn", last, current, afterRestart);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].ServiceStatus, "DELETE");
  EXPECT_TRUE(diffServiceSnapShot("txn", last, current, afterRestart).empty());
}

// Selection at a moment some whole seconds after the start of the test's clock.
class Selection : public ::testing::Test {
 protected:
  // Fractions survive the conversion, so 39.9 lies just before 40.
  TimePoint at(double seconds) const {
    return t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds));
  }
  void record(double seconds, std::vector<Service> changed) {
    updateServiceAssetData(tracking, changed, at(seconds));
  }
  // Selects with a threshold of 30 seconds and a multiple of 2; a limit of 0 turns off the
  // shortcut for many new services.
  std::vector<std::string> select(double seconds, int64_t limit = 0) {
    return namesAndStates(
        createServiceAssetData(tracking, 30, 2, discard, "txn", limit, newServices, at(seconds))
            .Services);
  }

  // Lies 1000 hours past a default TimePoint, so a moment recorded at second 0 differs from an
  // unset time.
  const TimePoint t0 = TimePoint() + 1000h;
  TrackingMap tracking;
  DiscardSet discard;
  NewServiceSet newServices;
  LogCapture log{common::runtime::logger::TRACE};
};

TEST_F(Selection, AChangeIsDueOnceItSettledForTheThreshold) {
  record(10, {svc("cron", "stopped")});
  EXPECT_TRUE(select(39.9).empty());  // 29.9 whole seconds are 29
  EXPECT_EQ(select(40), std::vector<std::string>{"cron=stopped"});
  EXPECT_TRUE(select(200).empty());  // reported once
  EXPECT_FALSE(tracking.at("cron").firstTimeReport.has_value());
}

// Each change restarts the 30 second wait, so at 30 the change made at that moment still holds the
// service back. The first change sets an upper bound of 30 * 2 = 60 seconds, at which the state of
// the moment is sent though it is brand new.
TEST_F(Selection, AServiceThatKeepsChangingIsDueAfterThresholdTimesMultiple) {
  for (int t = 0; t <= 50; t += 10) {
    record(t, {svc("flappy", t % 20 == 0 ? "stopped" : "running")});
    EXPECT_TRUE(select(t).empty()) << t;
  }
  record(60, {svc("flappy", "activating")});
  EXPECT_EQ(select(60), std::vector<std::string>{"flappy=activating"});
}

// The last change, at 45, has settled by 75, but its state equals the one sent at 30. The entry is
// then cleared as if reported.
TEST_F(Selection, AServiceBackAtItsLastReportedStateIsNotReported) {
  record(0, {svc("cron", "stopped")});
  EXPECT_EQ(select(30), std::vector<std::string>{"cron=stopped"});
  record(40, {svc("cron", "running")});
  record(45, {svc("cron", "stopped")});
  EXPECT_TRUE(select(75).empty());
  EXPECT_TRUE(log.Contains("Asset Service data is same, hence not considering {Name:cron"));
  EXPECT_FALSE(tracking.at("cron").firstTimeReport.has_value());
}

TEST_F(Selection, AServiceAddedAndRemovedBeforeItsReportIsSentOnceAsDeleted) {
  ServiceSnapshot last;
  auto changed = diffServiceSnapShot("txn", last, {{"tmp", svc("tmp", "running")}}, newServices);
  record(0, changed);
  // Finds the removal only because the first diff put tmp into last.
  changed = diffServiceSnapShot("txn", last, {}, newServices);
  record(10, changed);
  EXPECT_EQ(select(40), std::vector<std::string>{"tmp=DELETE"});
  EXPECT_TRUE(select(100).empty());
}

TEST_F(Selection, DiscardedServicesAreTrackedButNeverReported) {
  // Names match without regard to case, and the long s (U+017F) folds to s, so this entry also
  // covers SNAPD.service.
  discard = makeDiscardSet({"cron.service", "\u017fnapd.service"});
  newServices.Add("Cron.Service");
  newServices.Add("SNAPD.service");
  newServices.Add("other.service");
  removeDiscardServicesFromNewServiceMap(discard, "txn", newServices);
  EXPECT_EQ(newServices.Names(), std::vector<std::string>{"other.service"});
  EXPECT_TRUE(
      log.Contains("Removing discarded service from newMapService, svc.DisplayName=Cron.Service"));

  record(0, {svc("Cron.Service", "stopped"), svc("other.service", "stopped")});
  EXPECT_EQ(select(30), std::vector<std::string>{"other.service=stopped"});
  EXPECT_EQ(tracking.at("Cron.Service").lastServiceData.ServiceStatus, "stopped");
}

TEST_F(Selection, EnoughNewServicesMakeSingleChangesDueAtOnce) {
  for (const char* n : {"n1", "n2", "n3"}) newServices.Add(n);
  record(0,
         {svc("n1", "running"), svc("n2", "running"), svc("n3", "running"), svc("old", "stopped")});
  record(0, {svc("busy", "stopped")});
  record(5, {svc("busy", "running")});  // two changes pending: waits for the threshold
  EXPECT_TRUE(select(5, 4).empty());    // fewer new services than the limit
  EXPECT_TRUE(select(5, 0).empty());    // no limit
  // All four changes are only 5 seconds old; three new names reach the limit of 3, which also
  // releases old, though it is not new.
  EXPECT_EQ(select(5, 3),
            (std::vector<std::string>{"n1=running", "n2=running", "n3=running", "old=stopped"}));
}

// The snapshot file keeps what the agent last knew of every service whose change is pending, and
// takes the new state once the change is reported or settled without a report.
TEST_F(Selection, PendingChangesKeepTheLastKnownStateInTheFileUntilReported) {
  PendingChanges pending;
  ServiceSnapshot last{{"a", svc("a", "running")},
                       {"b", svc("b", "running")},
                       {"gone", svc("gone", "running")},
                       {"flap", svc("flap", "running")}};
  const ServiceSnapshot agentKnew = last;
  // Each poll: a listing diffed, the changes recorded, the file content, then the selection.
  auto poll = [&](double t, const ServiceSnapshot& listing) {
    KnownStates before;
    auto changed = diffServiceSnapShot("txn", last, listing, newServices, &before);
    pending.Seen(before);
    record(t, changed);
    auto reported = select(t);
    pending.Settled(tracking);
    return reported;
  };
  ServiceSnapshot changed{{"a", svc("a", "stopped")},
                          {"b", svc("b", "running")},
                          {"fresh", svc("fresh", "running")},
                          {"flap", svc("flap", "stopped")}};
  EXPECT_TRUE(poll(10, changed).empty());
  // a stopped, gone removed, fresh new, flap stopped: all pending, the file as the agent knew.
  EXPECT_EQ(pending.ForFile(last), agentKnew);

  // a changes again: what the agent knew stays; flap is back where it was.
  ServiceSnapshot again = changed;
  again["a"] = svc("a", "failed");
  again["flap"] = svc("flap", "running");
  EXPECT_TRUE(poll(20, again).empty());
  EXPECT_EQ(pending.ForFile(last), agentKnew);

  // Due: reported (flap was never reported, so its state counts as a change), then the file is
  // the listing.
  EXPECT_EQ(poll(50, again),
            (std::vector<std::string>{"a=failed", "flap=running", "fresh=running", "gone=DELETE"}));
  EXPECT_TRUE(pending.Empty());
  EXPECT_EQ(pending.ForFile(last), again);

  // A restart reading the file written while pending sees the changes again, once.
  PendingChanges fresh;
  TrackingMap restarted;
  ServiceSnapshot fromFile = agentKnew;
  KnownStates before;
  auto seen = diffServiceSnapShot("txn", fromFile, again, newServices, &before);
  EXPECT_EQ(namesAndStates(seen),
            (std::vector<std::string>{"a=failed", "fresh=running", "gone=DELETE"}));
  fresh.Seen(before);
  EXPECT_EQ(fresh.ForFile(fromFile), agentKnew);
}

}  // namespace
}  // namespace events::service
