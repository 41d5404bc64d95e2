/*
 * Runs a reader of a /proc-style process table against small trees built on disk, and against the
 * real table in two tests. A fixture test fills `tree` with entries, then lists them with Pids or
 * GetRunningProcesses, or builds a Process from a pid and the tree's root. Results come back as a
 * value with an error pointer that is null on success. Name() comes before any look at fields such
 * as state, uids and rssBytes, while Exe() reads a link of its own and works even where Name()
 * failed.
 */
#include "common/process/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/get_env.h"
#include "support/built_program.h"
#include "support/proc_tree.h"

namespace common::process {
namespace {

using support::StatusText;
using ::testing::HasSubstr;

// Built from a count and a character because a plain "\0" literal would convert to an empty
// string. It ends the arguments in the command lines below, as in /proc.
const std::string kNul(1, '\0');

// A fixture table; the readers are given its root.
class ProcessTableTest : public ::testing::Test {
 protected:
  // Sorted because a directory listing comes in no fixed order. A listing error is recorded with
  // EXPECT, so the calling test still goes on to its own comparison.
  std::vector<int32_t> SortedPids() {
    auto [pids, err] = Pids(tree.Root());
    EXPECT_EQ(err, nullptr);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  support::ProcTree tree;
};

// In the third case "/a/.." cancels out, the doubled slash collapses and the empty part is
// skipped, which leaves "/proc/7/exe". A relative root stays relative, and an empty root without
// parts stays empty instead of becoming ".".
TEST(ProcPaths, JoinedBelowTheRootAndCleaned) {
  EXPECT_EQ(PathBelow("/proc", {"42", "status"}), "/proc/42/status");
  EXPECT_EQ(PathBelow("/host/proc/", {"42", "status"}), "/host/proc/42/status");
  EXPECT_EQ(PathBelow("/a/../proc//", {"7", "", "exe"}), "/proc/7/exe");
  EXPECT_EQ(PathBelow("rel/", {"1"}), "rel/1");
  EXPECT_EQ(PathBelow("", {}), "");
}

TEST(ProcessTableReal, TheDefaultRootListsTheRealTable) {
  auto [pids, err] = Pids(kProcRoot);
  ASSERT_EQ(err, nullptr);
  // The test's own pid is the one entry sure to exist while the test runs, whatever else the host
  // is running.
  EXPECT_THAT(pids, ::testing::Contains(static_cast<int32_t>(::getpid())));
}

TEST_F(ProcessTableTest, PidsAreTheDecimalEntriesOnly) {
  tree.AddSimple("1", "init", "/sbin/init");
  tree.AddSimple("2", "kthreadd", "");
  // "99999999999" is all digits but above 2147483647, the largest int32_t, so it has to be dropped
  // and not wrapped into some other pid. "-" is a sign without digits.
  for (const char* other : {"abc", "self", "1a", "99999999999", "-"}) tree.AddOther(other, true);
  tree.AddOther("stat", false);
  tree.AddOther("+5", true);  // a signed decimal all the same
  EXPECT_EQ(SortedPids(), (std::vector<int32_t>{1, 2, 5}));
}

TEST_F(ProcessTableTest, UnreadableRootFailsTheListing) {
  const std::string missing = tree.Root() + "/missing";
  auto [pids, err] = Pids(missing);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Error(), HasSubstr("/missing: no such file or directory"));
  // The error is passed on together with an empty list, so a caller can tell an unreadable root
  // from a table without processes.
  auto [processes, err2] = GetRunningProcesses(missing);
  EXPECT_NE(err2, nullptr);
  EXPECT_TRUE(processes.empty());
}

TEST_F(ProcessTableTest, ProcessesWhoseDirectoryCannotBeOpenedAreDropped) {
  tree.AddSimple("10", "a", "/bin/a");
  tree.AddSimple("11", "b", "/bin/b");
  // Listed, but gone by the time it is opened.
  std::filesystem::create_symlink(tree.Root() + "/gone", tree.Root() + "/12");
  // The dangling link 12 is listed by name but cannot be followed. Asked for alone it is an error;
  // in the full listing it is left out without one, since a process may exit at any moment between
  // the two steps.
  auto [one, openErr] = NewProcess(tree.Root(), 12);
  EXPECT_NE(openErr, nullptr);
  auto [processes, err] = GetRunningProcesses(tree.Root());
  ASSERT_EQ(err, nullptr);
  std::vector<int32_t> pids;
  for (const auto& p : processes) pids.push_back(p.Pid);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<int32_t>{10, 11}));
}

// The kernel cuts a process name to 15 bytes, so a name of that length may be incomplete. It is
// then replaced by the base name of the first argument, provided that begins with it:
// "systemd-journal" grows to "systemd-journald", while "python3-somethi" is no prefix of "python3"
// and stays.
TEST_F(ProcessTableTest, NamesFromStatusAndTheLongNameRule) {
  // With cmdlineFile false the command line file is deleted before the read, so the null error
  // also proves that short names never need it.
  struct Case {
    std::string what, statusName, cmdline;
    bool cmdlineFile;
    std::string want;
  };
  const Case cases[] = {
      {"11 bytes, no command line needed", "kworker/0:1", "", false, "kworker/0:1"},
      {"blanks and tabs trimmed", " \tbash \t", "", false, "bash"},
      {"15 bytes completed from the first argument", "systemd-journal",
       "/lib/systemd/systemd-journald" + kNul, true, "systemd-journald"},
      {"only the first argument counts", "python3-somethi",
       "/usr/bin/python3" + kNul + "/opt/python3-something" + kNul, true, "python3-somethi"},
      {"renamed process keeps its status name", "my-long-worker!",
       "/usr/sbin/other-daemon" + kNul + "--flag" + kNul, true, "my-long-worker!"},
      {"kernel thread with empty command line", "kworker/u4:2-ev", "", true, "kworker/u4:2-ev"},
      {"trailing slashes ignored", "abcdefghijklmno", "/x/abcdefghijklmnopq//" + kNul, true,
       "abcdefghijklmnopq"},
      {"no final NUL", "abcdefghijklmno", "abcdefghijklmnop", true, "abcdefghijklmnop"},
      {"an empty first argument gives '.'", "abcdefghijklmno", kNul + "x" + kNul, true,
       "abcdefghijklmno"},
      {"a first argument as long as the kernel allows", "systemd-journal",
       std::string(100 * 1024, 'x') + "/systemd-journald" + kNul, true, "systemd-journald"},
  };
  int pid = 100;
  for (const auto& c : cases) {
    const std::string id = std::to_string(pid++);
    tree.Add(id, StatusText(c.statusName), c.cmdline, "/bin/x");
    if (!c.cmdlineFile) std::filesystem::remove(tree.Root() + "/" + id + "/cmdline");
    Process p(std::stoi(id), tree.Root());
    auto [name, err] = p.Name();
    EXPECT_EQ(err, nullptr) << c.what;
    EXPECT_EQ(name, c.want) << c.what;
  }
}

TEST_F(ProcessTableTest, StatusValuesAreRead) {
  // The second argument gives the four Uid columns, which must come out in the same order.
  // 4294967295 is the largest 32-bit id, so signed storage would not hold it.
  tree.Add("7", StatusText("sshd", "0\t4294967295\t2147483648\t0"), "/usr/sbin/sshd" + kNul,
           "/usr/sbin/sshd");
  Process p(7, tree.Root());
  auto [name, err] = p.Name();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(name, "sshd");
  EXPECT_EQ(p.state, 'S');
  EXPECT_EQ(p.ppid, 1);
  // Ids of 2^31 and above exist on hosts with large id ranges.
  EXPECT_EQ(p.uids, (IdList{{0, 4294967295u, 2147483648u, 0}, 4}));
  EXPECT_EQ(p.gids, (IdList{{1000, 1000, 1000, 1000}, 4}));
  // Status sizes are in kB and the fields in bytes, hence the factor of 1024.
  EXPECT_EQ(p.vmsBytes, 238616u * 1024);
  EXPECT_EQ(p.rssBytes, 9472u * 1024);
  EXPECT_EQ(p.swapBytes, 0u);
  EXPECT_EQ(p.numThreads, 3);
  EXPECT_EQ(p.voluntaryCtxSwitches, 152);
  EXPECT_EQ(p.involuntaryCtxSwitches, 7);
}

TEST_F(ProcessTableTest, AValueThatDoesNotParseFailsTheNameRead) {
  struct Case {
    std::string what, status;
  };
  // Two cases sit one past the limit: 4294967296 for an unsigned 32-bit id and 2147483648 for a
  // signed thread count. A PPid may have no blank after the tab, though sizes may. The "Ppid" case
  // shows that this spelling is recognised too: an unknown key with a bad value would be skipped.
  const Case cases[] = {
      {"Uid not a number", StatusText("sshd", "0\tabc\t0\t0")},
      {"Uid negative", StatusText("sshd", "-1\t0\t0\t0")},
      {"Uid above 32 bits", StatusText("sshd", "4294967296\t0\t0\t0")},
      {"PPid with a blank", "Name:\tsshd\nPPid:\t 1\n"},
      {"Threads out of range", "Name:\tsshd\nThreads:\t2147483648\n"},
      {"VmRSS not a size", "Name:\tsshd\nVmRSS:\t12 MB\n"},
      {"Ppid spelled the other way", "Name:\tsshd\nPpid:\tx\n"},
      {"context switches", "Name:\tsshd\nvoluntary_ctxt_switches:\t1.5\n"},
  };
  int pid = 200;
  for (const auto& c : cases) {
    const std::string id = std::to_string(pid++);
    tree.Add(id, c.status, "", "/usr/sbin/sshd");
    Process p(std::stoi(id), tree.Root());
    auto [name, err] = p.Name();
    EXPECT_NE(err, nullptr) << c.what;
    // The Name line comes before the bad value in these texts, yet no partial result is handed
    // out.
    EXPECT_EQ(name, "") << c.what;
    // The executable is read apart and is not affected.
    EXPECT_EQ(p.Exe().value, "/usr/sbin/sshd") << c.what;
  }
}

TEST_F(ProcessTableTest, LinesWithoutATabAndUnknownKeysAreSkipped) {
  // "VmRSS::" still counts as VmRSS, and the blanks before "8 kB" are accepted. "VmLck" is not a
  // key the reader uses, so its junk value is not parsed and causes no error.
  tree.Add("8", "Name:\tcron\nState:\t\nno tab here\nVmRSS::\t  8 kB\nVmLck:\tjunk\n", "", "");
  Process p(8, tree.Root());
  auto [name, err] = p.Name();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(name, "cron");
  EXPECT_EQ(p.state, 0);  // an empty State is skipped
  EXPECT_EQ(p.rssBytes, 8u * 1024);
}

TEST_F(ProcessTableTest, ReadFailures) {
  // A long name whose command line cannot be read fails the name read.
  tree.Add("9", StatusText("systemd-journal"), "", "");
  std::filesystem::remove(tree.Root() + "/9/cmdline");
  Process longName(9, tree.Root());
  auto [name, err] = longName.Name();
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Error(), HasSubstr("/9/cmdline: no such file or directory"));

  // No status file at all.
  Process missing(404, tree.Root());
  EXPECT_NE(missing.Name().err, nullptr);

  // A kernel thread has no executable.
  auto [exe, exeErr] = longName.Exe();
  ASSERT_NE(exeErr, nullptr);
  EXPECT_EQ(exe, "");
  EXPECT_THAT(exeErr->Error(), HasSubstr("readlink " + tree.Root() + "/9/exe: "));
}

TEST_F(ProcessTableTest, ExecutableLinkUnchanged) {
  // The kernel adds " (deleted)" to the link of a program whose file was removed. The text is
  // returned as it stands, and its target need not exist.
  tree.Add("5", StatusText("app"), "", "/opt/app/bin/app (deleted)");
  EXPECT_EQ(Process(5, tree.Root()).Exe().value, "/opt/app/bin/app (deleted)");
}

// A process in very many groups has a long Groups line; beyond what the kernel can write, a
// status file is refused rather than cut.
TEST_F(ProcessTableTest, LargeStatusFilesAreReadWholeUpToTheLargestTheKernelWrites) {
  std::string groups = "Groups:\t";
  // Ten digits and a blank make 11 bytes an id, so the 65536 groups Linux allows take 720,896
  // bytes; the loop goes on to 737,280. That needs about 67,025 ids, just short of the 67,296 left
  // before the counter would wrap to 0.
  for (std::uint32_t id = 4294900000u; groups.size() < 720 * 1024; ++id)
    groups += std::to_string(id) + " ";
  tree.Add("6", StatusText("sshd") + groups + "\n", "", "");
  auto [name, err] = Process(6, tree.Root()).Name();
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(name, "sshd");
  // The next process of the same thread reads with the usual buffer again.
  tree.Add("7", StatusText("cron"), "", "");
  EXPECT_EQ(Process(7, tree.Root()).Name().value, "cron");

  // The Name line at the start is intact, but the file is over the limit, so the result is an
  // error and an empty name.
  tree.Add("8", StatusText("big") + std::string(1024 * 1024, 'x'), "", "");
  auto [bigName, bigErr] = Process(8, tree.Root()).Name();
  ASSERT_NE(bigErr, nullptr);
  EXPECT_THAT(bigErr->Error(), HasSubstr("/8/status: "));
  EXPECT_EQ(bigName, "");
}

TEST_F(ProcessTableTest, AFifoInTheTreeNeverBlocks) {
  std::filesystem::create_directories(tree.Root() + "/3");
  // A plain open of a FIFO for reading waits until a writer appears, and none ever does here.
  // Opened without waiting, it gives end of file at once, which is why the read succeeds with
  // nothing in it.
  ASSERT_EQ(::mkfifo((tree.Root() + "/3/status").c_str(), 0600), 0);
  auto [name, err] = Process(3, tree.Root()).Name();
  EXPECT_EQ(err, nullptr);  // read as empty
  EXPECT_EQ(name, "");
}

TEST(ProcessTableReal, OwnProcess) {
  SKIP_UNDER_EMULATION("the kernel names the emulator as this process's program");
  Process self(static_cast<int32_t>(::getpid()));
  auto [name, err] = self.Name();
  ASSERT_EQ(err, nullptr);
  // The kernel holds "common_process_", exactly 15 bytes, so the long name rule applies. The
  // expected value is the test binary's file name and has to change along with it.
  EXPECT_EQ(name, "common_process_test");  // 19 bytes: completed from the command line
  auto [exe, exeErr] = self.Exe();
  ASSERT_EQ(exeErr, nullptr);
  EXPECT_EQ(std::filesystem::path(exe).filename(), "common_process_test");
}

}  // namespace
}  // namespace common::process
