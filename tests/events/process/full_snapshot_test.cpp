/*
 * Checks how process records are read from a fixture process table and when full lists of them
 * fall due. A full read yields one record for each numbered entry, and filterByNames cuts that
 * list down to configured names. The watched read takes the names up front and must give the same
 * records as a full read followed by the filter, which is the property to keep when changing
 * either path. The schedule is tested on its own with made-up times, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "events/process/full_snapshot_schedule.h"
#include "events/process/process_linux.h"
#include "support/proc_tree.h"

namespace events::process {
namespace {

// Built by count because a plain "\0" literal would convert to an empty string. It ends an
// argument in the command-line text, as the kernel does in /proc.
const std::string kNul(1, '\0');

TEST(FullProcessSnapshot, EveryListedProcessGetsARecord) {
  support::ProcTree tree;
  tree.AddSimple("1", "systemd", "/usr/lib/systemd/systemd");
  tree.Add("2", support::StatusText("kthreadd"), "", "");                           // kernel thread
  tree.Add("30", support::StatusText("sshd", "0\tx\t0\t0"), "", "/usr/sbin/sshd");  // bad Uid
  // The kernel cuts a process name to 15 characters, which leaves "systemd-journal". The first
  // argument's base name begins with that and is longer, so the record gets the full
  // "systemd-journald".
  tree.Add("41", support::StatusText("systemd-journal"), "/lib/systemd/systemd-journald" + kNul,
           "/usr/lib/systemd/systemd-journald");
  // An entry whose name is not a number is no process, hence four records and not five.
  tree.AddOther("self", true);
  const common::time::Time before = common::time::Time::Now();
  auto [records, err] = fullProcessSnapshot(polling::Deps{.procRoot = tree.Root()});
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(records.size(), 4u);

  struct Want {
    std::string name, modulePath;
  };
  // Process 30 keeps its place and its module path although its malformed Uid line leaves the name
  // empty. A kernel thread has a name but no path.
  const std::map<int32_t, Want> want = {
      {1, {"systemd", "/usr/lib/systemd/systemd"}},
      {2, {"kthreadd", ""}},
      {30, {"", "/usr/sbin/sshd"}},
      {41, {"systemd-journald", "/usr/lib/systemd/systemd-journald"}},
  };
  // Index has to equal the position in the list, while the order of the processes is left open, so
  // the expected values are looked up by process id.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    SCOPED_TRACE(r.ProcessID);
    ASSERT_TRUE(want.contains(r.ProcessID));
    EXPECT_EQ(r.Index, static_cast<int32_t>(i));
    EXPECT_EQ(r.Name, want.at(r.ProcessID).name);
    EXPECT_EQ(r.ModulePath, want.at(r.ProcessID).modulePath);
    EXPECT_EQ(r.Type, "perfProcess");
    EXPECT_EQ(r.Status, "running");
    EXPECT_EQ(r.CreatedBy, "/agent/plugin/vexmoors");
    EXPECT_EQ(r.CreateTimeUTC.Offset(), 0);
    // Compared in whole seconds, so a record made within the same second as the start passes.
    EXPECT_GE(r.CreateTimeUTC.Unix(), before.Unix());
    EXPECT_EQ(r.PercentCPUUsage, 0);
    EXPECT_EQ(r.UserName, "");
  }
}

TEST(FullProcessSnapshot, UnreadableTableIsAnError) {
  auto [records, err] = fullProcessSnapshot(polling::Deps{.procRoot = "/nonexistent/proc"});
  EXPECT_NE(err, nullptr);
  EXPECT_TRUE(records.empty());
}

// Which of the cycles, taken every `poll` seconds from a start at second 1000.4, send a full
// snapshot of period `every`.
std::vector<int> dueCycles(int poll, int every, int cycles) {
  // The fractions differ, .4 at the start and .5 at the cycles, to show that whole seconds decide.
  // With a period of 30 the first due second is 1030, which the third ten-second cycle reaches at
  // 1030.5.
  const auto start = common::time::Time::FromUnix(1000, 400000000);
  FullSnapshotSchedule schedule(start, every);
  std::vector<int> due;
  for (int k = 1; k <= cycles; ++k) {
    if (schedule.Due(
            common::time::Time::FromUnix(1000 + static_cast<int64_t>(k) * poll, 500000000))) {
      due.push_back(k);
    }
  }
  return due;
}

TEST(FullSnapshotSchedule, FixedRateInWholeSeconds) {
  struct Case {
    int poll, every;
    std::vector<int> due;
  };
  // With a poll of 60 and a period of 30, cycle k comes at second 1000 + 60k while the due time
  // has moved only to 1000 + 30k, so each cycle sends one. A period of zero or less turns full
  // snapshots off.
  const Case cases[] = {
      {10, 30, {3, 6, 9}},                    // about every third cycle
      {60, 30, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // every cycle, the schedule running behind
      {1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {1, 2, {2, 4, 6, 8}},
      {10, 0, {}},
      {10, -5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dueCycles(c.poll, c.every, 9), c.due) << c.poll << "/" << c.every;
  }
}

// From start 100 the first due time is 130. The late call at 175 moves it to 160, so 176 is due as
// well and moves it to 190, which 177 has not reached. Counting from the late call would give 205
// and lose the snapshot at 176.
TEST(FullSnapshotSchedule, DueTimesMoveFromThePreviousDueTimeNotFromNow) {
  FullSnapshotSchedule schedule(common::time::Time::FromUnix(100), 30);
  EXPECT_FALSE(schedule.Due(common::time::Time::FromUnix(129)));
  EXPECT_TRUE(schedule.Due(common::time::Time::FromUnix(175)));  // late
  EXPECT_EQ(schedule.NextUnix(), 160);                           // start + 2S, still behind
  EXPECT_TRUE(schedule.Due(common::time::Time::FromUnix(176)));
  EXPECT_FALSE(schedule.Due(common::time::Time::FromUnix(177)));
}

TEST(AlertFilter, DistinctNamesInConfiguredOrderAndExactMatches) {
  // A repeated name keeps its first place, and an empty name is kept as a name like the others.
  EXPECT_EQ(alertSet({"sshd", "cron", "sshd", ""}), (std::vector<std::string>{"sshd", "cron", ""}));
  std::vector<util::PerformanceProcess> list(5);
  const char* names[] = {"cron", "sshd", "SSHD", "sshd ", "sshd"};
  for (int i = 0; i < 5; ++i) {
    list[i].ProcessID = i;
    list[i].Name = names[i];
  }
  std::vector<int32_t> kept;
  for (const auto& r : filterByNames(list, {"sshd", "cron"})) kept.push_back(r.ProcessID);
  // Results are grouped by configured name, and within a name they keep the list's order: sshd
  // gives 1 and 4, then cron gives 0, though cron came first in the list. Different case or a
  // trailing blank is no match.
  EXPECT_EQ(kept, (std::vector<int32_t>{1, 4, 0}));
}

// Everything but the moment the record was made.
std::vector<util::PerformanceProcess> timeless(std::vector<util::PerformanceProcess> list) {
  // The reads being compared happen one after the other, so their time stamps may differ even when
  // the rest agrees.
  for (auto& r : list) r.CreateTimeUTC = common::time::Time();
  return list;
}

TEST(WatchedProcessSnapshot, ExactlyTheRecordsOfTheFullRead) {
  support::ProcTree tree;
  tree.AddSimple("1", "systemd", "/usr/lib/systemd/systemd");
  tree.Add("2", support::StatusText("kthreadd"), "", "");
  tree.Add("3", support::StatusText("sshd", "0\tx\t0\t0"), "",
           "/usr/sbin/sshd");  // name unreadable
  tree.AddSimple("4", "sshd", "/usr/sbin/sshd");
  tree.Add("5", support::StatusText("systemd-journal"), "/lib/systemd/systemd-journald" + kNul,
           "/usr/lib/systemd/systemd-journald");
  tree.AddSimple("6", "cron", "/usr/sbin/cron");
  tree.AddSimple("7", "sshd", "/usr/sbin/sshd (deleted)");
  tree.Add("8", support::StatusText("kworker/0:1"), "", "");
  tree.AddSimple("9", "a\\\\b", "/bin/ab");  // the status file escapes the backslash of a\b
  tree.SetComm("9", "a\\b");
  tree.AddSimple("10", "cron", "/usr/sbin/cron");
  // Without its comm file, process 10 must still be found as "cron" through its status file.
  std::filesystem::remove(std::filesystem::path(tree.Root()) / "10" / "comm");
  tree.AddSimple("11", "cron ", "/usr/sbin/cron");  // the reader trims the status Name
  tree.Add("12", support::StatusText("systemd-journal"), "/bin/other" + kNul, "/bin/other");
  const polling::Deps deps{.procRoot = tree.Root()};
  // The counts follow from the tree above: "sshd" finds 4 and 7 but not 3, whose name cannot be
  // read, and "cron" finds 6, 10 and 11.
  const struct {
    std::vector<std::string> names;
    std::size_t records;
  } cases[] = {
      {{"sshd"}, 2},
      {{"systemd-journald", "sshd", "kthreadd"}, 4},
      {{"systemd-journal"},
       1},        // only the process whose command line does not lengthen the cut name
      {{""}, 1},  // the process whose status cannot be read
      {{"cron", "nothing-of-that-name"}, 3},
      {{"nothing-of-that-name"}, 0},
      {{"a\\\\b", "a\\b"}, 1},
      {{"kworker/0:1", "systemd"}, 2},
  };
  for (const auto& c : cases) {
    auto [full, fullErr] = fullProcessSnapshot(deps);
    auto [watched, watchedErr] = watchedProcessSnapshot(deps, c.names);
    ASSERT_EQ(fullErr, nullptr);
    ASSERT_EQ(watchedErr, nullptr);
    // Apart from the blanked time, whole records are compared in order, so the watched read must
    // also agree on Index and on the grouping by name.
    EXPECT_EQ(timeless(watched), timeless(filterByNames(full, c.names)))
        << ::testing::PrintToString(c.names);
    // Guards against both reads being wrong in the same way, for example both coming back empty.
    EXPECT_EQ(watched.size(), c.records) << ::testing::PrintToString(c.names);
  }
  EXPECT_NE(watchedProcessSnapshot(polling::Deps{.procRoot = "/nonexistent/proc"}, {"sshd"}).err,
            nullptr);
}

}  // namespace
}  // namespace events::process
