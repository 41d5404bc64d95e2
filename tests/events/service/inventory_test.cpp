/*
 * Checks how service information is gathered from command output and unit files, using canned
 * replies and scratch directory trees in place of the machine's own. The tests follow the data:
 * listing lines become units with a state, the .service units get a status, directory walks find
 * unit files, and their key/value lines fill in path, type and user of the listed services. The
 * cache of unit file values, the Upstart listing and the choice between the two service managers
 * are tested after that. The last test is the exception to the canned replies: it starts a real
 * process through PATH to see cancellation work.
 */
#include "events/service/inventory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "events/service/testing/fixtures.h"
#include "events/service/unit_files.h"

namespace events::service {
namespace {

using namespace std::chrono_literals;
using common::sync::Background;
using testing::FakeRunner;
using testing::fixture;
using testing::UnitRoots;

// The null error makes the run count as one that exited normally, so a test using this decides the
// outcome by the two output strings alone. Programs other than the given one have no result, and
// running them fails as not found in $PATH.
std::shared_ptr<FakeRunner> runnerWith(const std::string& program, std::string out,
                                       std::string err = "") {
  auto runner = std::make_shared<FakeRunner>();
  runner->results[program] = common::env::RunResult{std::move(out), std::move(err), nullptr};
  return runner;
}

Inventory inventoryOver(const UnitRoots& roots, std::shared_ptr<FakeRunner> runner) {
  return Inventory(roots.Paths(), std::make_shared<common::env::EnvImpl>(std::move(runner)));
}

TEST(SystemdListing, RecordsUnitsWithTheirStateAndTheFailedUnitMarkerRule) {
  UnitRoots roots;
  // Three lines are added to the fixture, each for one rule: a non-ASCII first value that is not
  // the failed-unit marker, a line that is too short, and the ASCII form of the marker.
  auto inv = inventoryOver(
      roots, runnerWith("systemctl", fixture("systemctl-all.txt") +
                                         "\u25cb odd.service loaded active running x\n"
                                         "short.service loaded active\n"
                                         "* c-locale.service loaded failed failed x\n"));
  // This list keeps units of other types too, such as dbus.socket, with the raw state word. In "*
  // c-locale.service loaded failed failed x" the marker shifts the columns by one, so the name is
  // the second value and the state the fourth; without a marker they are the first and the third.
  auto [units, err] = inv.getSystemDList(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(units.at("apport.service"), "failed");  // the fourth value behind the marker
  EXPECT_EQ(units.at("plymouth-start.service"), "inactive");
  EXPECT_EQ(units.at("cron.service"), "active");
  EXPECT_EQ(units.at("dbus.socket"), "active");
  EXPECT_EQ(units.count("odd.service"), 0u);    // another non-ASCII first value
  EXPECT_EQ(units.count("short.service"), 0u);  // three values only
  // The marker as systemctl writes it where the locale is not UTF-8 (LANG=C set explicitly).
  EXPECT_EQ(units.at("c-locale.service"), "failed");

  // The same output read as services: dbus.socket drops out, and the states are translated, so
  // cron.service, "active" above, becomes "running", while "failed" stays as it is.
  auto [services, svcErr] = inv.getSystemDServicesFromCommand(Background());
  ASSERT_EQ(svcErr, nullptr);
  std::vector<std::string> names;
  for (const auto& [name, svc] : services) names.push_back(name);
  // The expected names are in lexical order because that is the order the loop meets them in.
  // Comparing the full list also shows that neither odd.service nor short.service slipped in.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "apport.service", "c-locale.service", "colord.service", "console-getty.service",
                "cron.service", "cups.service", "dbus.service", "irqbalance.service",
                "plymouth-start.service", "ssh.service", "systemd-journald.service"}));
  struct Want {
    const char* name;
    const char* display;
    const char* status;
  };
  for (const Want& w :
       {Want{"cron.service", "cron", "running"}, Want{"cups.service", "cups", "stopped"},
        Want{"irqbalance.service", "irqbalance", "running"},
        Want{"apport.service", "apport", "failed"}, Want{"ssh.service", "ssh", "activating"}}) {
    // Whole objects are compared, so the fields not set here must still have their defaults: the
    // command alone supplies no executable path, startup type or account.
    Service want;
    want.Name = w.name;
    want.DisplayName = w.display;
    want.ServiceStatus = w.status;
    EXPECT_EQ(services.at(w.name), want) << w.name;
  }
}

// The listings of older systemd versions as `systemctl --all` pipes them: 219 (RHEL/CentOS 7,
// Amazon Linux 2) in the C locale, with "*" before failed, missing and masked units; 219 on a
// machine where no unit is any of these, without the marker column at all; 229 (Ubuntu 16.04) with
// its UTF-8 bullet. Legend and summary lines are no units; missing and masked units are stopped.
TEST(SystemdListing, OlderSystemdFormats) {
  using Statuses = std::map<std::string, std::string>;
  const Statuses rhel7 = {{"auditd.service", "running"},    {"chronyd.service", "running"},
                          {"crond.service", "running"},     {"iptables.service", "stopped"},
                          {"kdump.service", "failed"},      {"network.service", "running"},
                          {"ntpd.service", "stopped"},      {"rhel-dmesg.service", "stopped"},
                          {"sshd.service", "running"},      {"systemd-journald.service", "running"},
                          {"tuned.service", "deactivating"}};
  // The healthy machine's listing is the same one without the three units that carried a marker,
  // which leaves eight of eleven. Their statuses must not depend on whether the marker column is
  // there.
  Statuses rhel7Healthy = rhel7;
  for (const char* gone : {"iptables.service", "kdump.service", "ntpd.service"})
    rhel7Healthy.erase(gone);
  const struct {
    const char* fixture;
    Statuses services;
  } cases[] = {
      {"systemctl-all-219.txt", rhel7},
      {"systemctl-all-219-no-marker.txt", rhel7Healthy},
      {"systemctl-all-229.txt",
       {{"accounts-daemon.service", "running"},
        {"apport.service", "running"},
        {"cron.service", "running"},
        {"display-manager.service", "stopped"},
        {"networking.service", "failed"},
        {"snapd.service", "activating"},
        {"ssh.service", "running"},
        {"systemd-journald.service", "running"},
        {"ufw.service", "stopped"}}},
  };
  UnitRoots roots;
  for (const auto& c : cases) {
    auto [services, err] = inventoryOver(roots, runnerWith("systemctl", fixture(c.fixture)))
                               .getSystemDServicesFromCommand(Background());
    ASSERT_EQ(err, nullptr) << c.fixture;
    // Collecting all names before comparing makes a legend or summary line taken for a unit fail
    // the test, which looking up the expected names alone would not do.
    Statuses got;
    for (const auto& [name, svc] : services) {
      got[name] = svc.ServiceStatus;
      // The display name is the unit name without its suffix, "crond" for "crond.service".
      EXPECT_EQ(svc.DisplayName + ".service", name) << c.fixture;
    }
    EXPECT_EQ(got, c.services) << c.fixture;
  }
}

TEST(SystemdListing, CommandFailures) {
  UnitRoots roots;
  struct Case {
    common::env::RunResult result;
    std::string err;
  };
  // Each case pairs what the command gave with the error text expected. Text on stderr fails the
  // listing even when the run itself reports no error, and it is passed on with its newline. With
  // no text at all the run's own error is used, and a run that gave neither output nor error gets
  // a fixed message. A missed deadline is reworded to name the command and its limit.
  const Case cases[] = {
      {{"", "Failed to connect to bus: No such file or directory\n", nullptr},
       "Failed to connect to bus: No such file or directory\n"},
      {{"", "", common::errors::New("exit status 1")}, "exit status 1"},
      {{"", "", nullptr}, "Could not get data from command"},
      // Whatever a failed or killed listing printed, it is no answer.
      {{fixture("systemctl-all.txt"), "", common::errors::New("exit status 1")}, "exit status 1"},
      {{fixture("systemctl-all.txt").substr(0, 900), "", common::errors::New("signal: killed")},
       "signal: killed"},
      {{fixture("systemctl-all.txt"), "", common::env::ErrDeadlineExceeded()},
       "service listing timeout: systemctl --all did not finish within 1m0s"},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<FakeRunner>();
    runner->results["systemctl"] = c.result;
    auto [services, err] = inventoryOver(roots, runner).SystemDServices(Background());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), c.err);
    EXPECT_TRUE(services.empty());
  }
  // A runner without results stands for a machine that has no systemctl; the error from starting
  // the program reaches the caller unchanged.
  auto [services, err] =
      inventoryOver(roots, std::make_shared<FakeRunner>()).SystemDServices(Background());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "exec: \"systemctl\": executable file not found in $PATH");
}

TEST(UnitFile, KeyValueLinesOnly) {
  UnitRoots roots;
  auto inv = inventoryOver(roots, std::make_shared<FakeRunner>());
  // Only lines that split into exactly one key and one value count. "[Service]" has no "=",
  // "Type=" has no value, and "ExecStart=/bin/a --opt=1" has a second "=", so all three are
  // dropped. Blanks around key and value are trimmed, and the later User line replaces "app" with
  // "svc".
  roots.Write("x.service",
              "[Service]\nType=\nExecStart=/bin/a --opt=1\nUser = app \nUser=svc\n  Key = V  \n");
  auto [values, err] = inv.GetSystemDServiceFileMap(roots.Path("x.service"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"User", "svc"}, {"Key", "V"}}));

  roots.Write("empty.service", "");
  // A file without content is reported as an error, not as an empty map, so a caller can tell it
  // from a file that was read.
  common::errors::Tie(values, err) = inv.GetSystemDServiceFileMap(roots.Path("empty.service"));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "Could not read service file");
  common::errors::Tie(values, err) = inv.GetSystemDServiceFileMap(roots.Path("missing.service"));
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Error().find("no such file or directory"), std::string::npos);

  // Only a regular file is read: a FIFO is not opened, whoever writes to it.
  ASSERT_EQ(::mkfifo(roots.Path("fifo.service").c_str(), 0600), 0);
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test here
  // instead of failing it.
  common::errors::Tie(values, err) = inv.GetSystemDServiceFileMap(roots.Path("fifo.service"));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "open " + roots.Path("fifo.service") + ": not a regular file");
}

// Continued lines are joined before the key/value split, as the service manager reads them.
TEST(UnitFile, ContinuedLinesAreJoinedCommentsInsideSkipped) {
  UnitRoots roots;
  auto inv = inventoryOver(roots, std::make_shared<FakeRunner>());
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;
  };
  // The expected values follow from two steps: the backslash becomes one space, and the next line
  // loses its leading blanks. "/bin/x \" followed by "  --cont" gives "/bin/x " + " " + "--cont",
  // hence the two spaces in the result. With no blank before the backslash, as in "/bin/x\"
  // followed by a tab and "-a", one space is left. Blanks at the end of the joined line go with
  // the usual trimming, so a continuation that leads nowhere leaves just "/bin/x".
  const Case cases[] = {
      {"ExecStart=/bin/x \\\n  --cont\nUser=a\n", {{"ExecStart", "/bin/x  --cont"}, {"User", "a"}}},
      {"ExecStart=/bin/x\\\n\t-a \\\n# a comment\n; another\n  -b\n",
       {{"ExecStart", "/bin/x -a  -b"}}},
      // A doubled backslash continues nothing; a comment line is never continued.
      {"ExecStart=/bin/x \\\\\nUser=a\n", {{"ExecStart", "/bin/x \\\\"}, {"User", "a"}}},
      {"#ExecStart=/bin/x \\\nUser=a\n", {{"User", "a"}}},
      // An empty line ends a continued one; so does the end of the file.
      {"ExecStart=/bin/x \\\n\nUser=a\n", {{"ExecStart", "/bin/x"}, {"User", "a"}}},
      {"User=a\nExecStart=/bin/x \\\n  --last \\",
       {{"ExecStart", "/bin/x  --last"}, {"User", "a"}}},
      // A key split over two lines.
      {"Exec\\\nStart=/bin/y\n", {{"Exec Start", "/bin/y"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "u" + std::to_string(n++) + ".service";
    roots.Write(name, c.text);
    auto [values, err] = inv.GetSystemDServiceFileMap(roots.Path(name));
    ASSERT_EQ(err, nullptr) << c.text;
    EXPECT_EQ(values, c.want) << c.text;
  }
}

TEST(UnitFileWalk, RootsInOrderNamesInLexicalOrderLinksToDirectoriesNotFollowed) {
  UnitRoots roots;
  roots.AddUnit("lib/systemd/system/ssh.service", "ssh.service");
  roots.AddUnit("lib/systemd/system/cron.service", "cron.service");
  // Sockets are not services: this file must be missing from the result although it lies in a
  // walked directory.
  roots.AddUnit("lib/systemd/system/dbus.socket", "dbus.socket");
  roots.AddUnit("etc/systemd/system/cron.service", "cron.service");
  // A link to a file is reported under the link's own path, so ssh.service appears twice, once
  // here and once in lib.
  roots.Link("etc/systemd/system/multi-user.target.wants/ssh.service",
             "../../../../lib/systemd/system/ssh.service");
  // If this link to a directory were followed, cron.service and ssh.service would be listed again
  // below all-units.
  roots.Link("etc/systemd/system/all-units", "../../../lib/systemd/system");
  roots.Write("snap/core/x/lib/systemd/system/snapd.service", "[Service]\n");
  // The directory has ".service" inside its name, but the file's own suffix decides, so run adds
  // nothing to the result.
  roots.Write("run/systemd/system/a.service.d/override.conf", "[Service]\n");
  auto inv = inventoryOver(roots, std::make_shared<FakeRunner>());
  // The order matters to callers because a later file replaces an earlier one of the same unit. It
  // is etc, lib, then snap, and within etc "cron.service" sorts before "multi-user.target.wants".
  EXPECT_EQ(inv.getSystemDServiceFiles(),
            (std::vector<std::string>{
                roots.Path("etc/systemd/system/cron.service"),
                roots.Path("etc/systemd/system/multi-user.target.wants/ssh.service"),
                roots.Path("lib/systemd/system/cron.service"),
                roots.Path("lib/systemd/system/ssh.service"),
                roots.Path("snap/core/x/lib/systemd/system/snapd.service"),
            }));
}

// Where /usr is not merged, vendor units live in /usr/lib/systemd, walked right after
// /lib/systemd; where it is, the two are one directory, walked once.
TEST(UnitFileWalk, UsrLibSystemdIsWalkedAfterLibSystemdUnlessItIsTheSameDirectory) {
  // both.service exists in the two vendor directories with different commands, so its path in the
  // snapshot tells which directory was walked last.
  UnitRoots split;
  split.Write("lib/systemd/system/early.service", "[Service]\nExecStart=/lib/early\n");
  split.Write("lib/systemd/system/both.service", "[Service]\nExecStart=/lib/both\n");
  split.Write("usr/lib/systemd/system/both.service", "[Service]\nExecStart=/usr/lib/both\n");
  split.Write("usr/lib/systemd/system/vendor.service",
              "[Service]\nExecStart=/usr/sbin/vendord\nUser=vendor\n");
  auto inv = inventoryOver(split, runnerWith("systemctl",
                                             "early.service loaded active running x\n"
                                             "both.service loaded active running x\n"
                                             "vendor.service loaded inactive dead x\n"));
  EXPECT_EQ(inv.getSystemDServiceFiles(),
            (std::vector<std::string>{split.Path("lib/systemd/system/both.service"),
                                      split.Path("lib/systemd/system/early.service"),
                                      split.Path("usr/lib/systemd/system/both.service"),
                                      split.Path("usr/lib/systemd/system/vendor.service")}));
  auto [services, err] = inv.SystemDServices(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(services.at("early.service").ExecutablePath, "/lib/early");
  // Both files were read, and the one from usr/lib won because it comes later in the walk.
  EXPECT_EQ(services.at("both.service").ExecutablePath, "/usr/lib/both");
  EXPECT_EQ(services.at("vendor.service").ExecutablePath, "/usr/sbin/vendord");
  EXPECT_EQ(services.at("vendor.service").LogOnAs, "vendor");

  // Merged: lib is a link to usr/lib, so lib/systemd is the very directory usr/lib/systemd.
  UnitRoots merged;
  merged.Write("usr/lib/systemd/system/vendor.service", "[Service]\n");
  merged.Write("etc/systemd/system/local.service", "[Service]\n");
  merged.Link("lib", "usr/lib");
  // The vendor unit appears once, under lib, since that name of the shared directory is the first
  // to be walked. A second entry under usr/lib would mean the two paths were not recognised as one
  // directory.
  EXPECT_EQ(ServiceUnitFiles(merged.Roots()),
            (std::vector<std::string>{merged.Path("etc/systemd/system/local.service"),
                                      merged.Path("lib/systemd/system/vendor.service")}));
}

// A chain of directories below base whose paths outgrow what the system accepts, with a unit
// file at its bottom: an error in the middle of a walk that even root meets. Removed again with
// the object.
class TooDeepTree {
 public:
  // Builds the chain through directory descriptors. Each call passes only the 200-byte name
  // relative to the level above, so the path limit that the finished tree exceeds does not stop
  // its construction. The base directory has to exist already.
  explicit TooDeepTree(const std::string& base) : base_(base) {
    int fd = ::open(base.c_str(), O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
      ::mkdirat(fd, name_.c_str(), 0755);
      // The next level must be opened before the current descriptor is closed, because it is
      // looked up relative to it. A failed mkdirat shows up here as -1, which ends the loop and
      // leads to the throw below.
      int next = ::openat(fd, name_.c_str(), O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) throw std::runtime_error("cannot build the deep tree");
    ::close(::openat(fd, "deep.service", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(fd);
  }
  // Goes down once more by descriptor and keeps each one, since the way back up cannot use full
  // paths either. fds[0] is the base and fds[i] the directory i levels below it.
  ~TooDeepTree() {
    std::vector<int> fds{::open(base_.c_str(), O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < kLevels; ++i) {
      fds.push_back(::openat(fds.back(), name_.c_str(), O_DIRECTORY | O_CLOEXEC));
    }
    ::unlinkat(fds.back(), "deep.service", 0);
    // Works from the bottom up because a directory can be removed only when it is empty: level 24
    // goes first, through the descriptor of level 23, and level 1 last, through the base.
    for (int i = kLevels; i > 0; --i) {
      ::close(fds[i]);
      ::unlinkat(fds[i - 1], name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }

 private:
  // The 201 bytes are the 200-byte name and its slash. 24 levels make 4824 bytes; 21 would already
  // pass the limit with 4221.
  static constexpr int kLevels = 24;  // 24 * 201 bytes: past the 4096-byte path limit
  std::string base_;
  std::string name_ = std::string(200, 'd');
};

// Names are walked in lexical order, so within etc the walk takes a, fails in b and does not get
// to c. x.service stays in the result, z.service is missing though its directory is readable, and
// lib is walked as usual.
TEST(UnitFileWalk, AnErrorEndsOnlyTheWalkOfItsRoot) {
  UnitRoots roots;
  roots.Write("etc/systemd/a/x.service", "");
  roots.Write("etc/systemd/c/z.service", "");
  roots.Write("lib/systemd/system/cron.service", "");
  std::filesystem::create_directories(roots.Path("etc/systemd/b"));
  // Declared after roots, so it is destroyed first and has taken the deep chain away by the time
  // the scratch tree goes.
  TooDeepTree deep(roots.Path("etc/systemd/b"));
  auto inv = inventoryOver(roots, std::make_shared<FakeRunner>());
  EXPECT_EQ(inv.getSystemDServiceFiles(),
            (std::vector<std::string>{roots.Path("etc/systemd/a/x.service"),
                                      roots.Path("lib/systemd/system/cron.service")}));
}

TEST(SystemdSnapshot, ListedServicesTakeTheirUnitFileLastWalkedWins) {
  UnitRoots roots;
  for (const char* unit : {"cron.service", "ssh.service", "console-getty.service", "dbus.service",
                           "colord.service", "cups.service"}) {
    roots.AddUnit(std::string("lib/systemd/system/") + unit, unit);
  }
  // cups.service and ssh.service each get a second file with another command, one in a root walked
  // before lib and one in a root walked after it. The unlisted unit has a file but no line in the
  // command output.
  roots.Write("etc/systemd/system/cups.service", "[Service]\nExecStart=/etc/version\n");
  roots.Write("snap/x/ssh.service", "[Service]\nExecStart=/snap/sshd\n");
  roots.Write("lib/systemd/system/unlisted.service", "[Service]\nExecStart=/x\n");
  auto inv = inventoryOver(roots, runnerWith("systemctl", fixture("systemctl-all.txt")));
  auto [services, err] = inv.SystemDServices(Background());
  ASSERT_EQ(err, nullptr);

  Service cron;
  cron.Name = "cron.service";
  cron.DisplayName = "cron";
  // The command is taken as written in the unit file: $EXTRA_OPTS is not expanded and the
  // arguments stay.
  cron.ExecutablePath = "/usr/sbin/cron -f $EXTRA_OPTS";
  cron.StartupType = "simple";
  cron.ServiceStatus = "running";
  EXPECT_EQ(services.at("cron.service"), cron);

  const Service& getty = services.at("console-getty.service");
  EXPECT_EQ(getty.StartupType, "idle");
  // The delayed start flag is seen here together with the type "idle"; cron above, of type
  // "simple", has it at its default.
  EXPECT_TRUE(getty.DelayedAutoStart);
  EXPECT_EQ(getty.ServiceStatus, "stopped");
  EXPECT_EQ(getty.ExecutablePath,
            "-/sbin/agetty -o '-p -- \\\\u' --noclear --keep-baud - 115200,38400,9600 $TERM");

  // The second "=" makes the line fail the key/value split, so the path stays empty while the
  // other fields are still filled.
  EXPECT_EQ(services.at("dbus.service").ExecutablePath, "");  // its ExecStart holds "="
  EXPECT_EQ(services.at("dbus.service").StartupType, "simple");
  EXPECT_EQ(services.at("colord.service").LogOnAs, "colord");
  EXPECT_EQ(services.at("colord.service").StartupType, "dbus");
  EXPECT_EQ(services.at("cups.service").ExecutablePath, "/usr/sbin/cupsd -l");  // lib beats etc
  EXPECT_EQ(services.at("ssh.service").ExecutablePath, "/snap/sshd");           // snap beats lib
  // The winning snap file has no Type line, and "simple" is what a unit file without one yields.
  EXPECT_EQ(services.at("ssh.service").StartupType, "simple");
  EXPECT_EQ(services.count("unlisted.service"), 0u);

  // Without a unit file even the startup type keeps its default; "simple" is given only where a
  // file was read.
  Service apport;  // listed, no unit file
  apport.Name = "apport.service";
  apport.DisplayName = "apport";
  apport.ServiceStatus = "failed";
  EXPECT_EQ(services.at("apport.service"), apport);
}

// What a listing read of a unit file is kept while the file's stat stays the same, and only then.
TEST(UnitFileCache, ReadsAFileAgainOnlyWhenItsStatDiffers) {
  UnitRoots roots;
  const std::string file = roots.Path("lib/systemd/system/a.service");
  roots.Write("lib/systemd/system/a.service", "[Service]\n");
  int reads = 0;
  // The reader passed to Get runs only when the cache has nothing usable, so the counter tells a
  // hit from a read. It stores the file's first line as execStart, which shows whose content came
  // back.
  auto getIn = [&](UnitFileCache& cache, const std::string& path) {
    return cache.Get(path, [&]() -> std::optional<UnitFileValues> {
      ++reads;
      std::ifstream in(path);
      if (!in) return std::nullopt;
      UnitFileValues v;
      std::getline(in, v.execStart);
      return v;
    });
  };
  // A margin of zero lets the cache keep files written a moment ago. With a larger one the files
  // of this test would be read each time, as the last part shows.
  UnitFileCache cache(0s);
  // One call is one whole listing. Begin is what separates listings, so the parts below that need
  // two of them with nothing asked in between use getIn directly.
  auto get = [&](const std::string& path) {
    cache.Begin();
    return getIn(cache, path);
  };
  const struct {
    const char* what;
    std::function<void()> act;
    // The count runs on through the steps: a step that repeats the number before it is one in
    // which the cache answered.
    int reads;          // reads of the file so far
    std::string value;  // what the listing takes
  } steps[] = {
      {"first listing", [] {}, 1, "[Service]"},
      {"unchanged", [] {}, 1, "[Service]"},
      {"written, another size", [&] { roots.Write("lib/systemd/system/a.service", "[Unit]\nx\n"); },
       2, "[Unit]"},
      {"unchanged again", [] {}, 2, "[Unit]"},
      {"same size, new times",
       [&] {
         // Written within the file times' resolution: the new time is set, not waited for.
         const auto before = std::filesystem::last_write_time(file);
         // The new text has the same 9 bytes as the one before it, so the size cannot give the
         // change away and only the times can.
         roots.Write("lib/systemd/system/a.service", "[Mine]\nx\n");
         std::filesystem::last_write_time(file, before + 1s);
       },
       3, "[Mine]"},
      {"replaced by a link to another file",
       [&] {
         roots.Write("lib/systemd/system/b.txt", "[Other]\n");
         const std::string other = roots.Path("lib/systemd/system/b.txt");
         std::filesystem::remove(file);
         std::filesystem::create_symlink(other, file);
       },
       4, "[Other]"},
      {"unchanged link", [] {}, 4, "[Other]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    auto values = get(file);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->execStart, step.value);
    EXPECT_EQ(reads, step.reads);
  }
  // A file gone is read (and fails) and forgotten.
  std::filesystem::remove(file);
  // The file's entry is no longer valid, so the reader is called, cannot open the file and returns
  // nothing. That attempt is the fifth read.
  EXPECT_FALSE(get(file));
  EXPECT_EQ(reads, 5);

  // A file left out of one listing is forgotten too.
  const std::string c = roots.Path("lib/systemd/system/c.service");
  roots.Write("lib/systemd/system/c.service", "[C]\n");
  reads = 0;
  get(c);
  get(c);
  EXPECT_EQ(reads, 1);
  // The first Begin opens a listing in which c is not asked for, and the second one ends it, which
  // drops the entry. One Begin would not do: what the previous listing read is still usable in the
  // next.
  cache.Begin();
  cache.Begin();
  getIn(cache, c);
  EXPECT_EQ(reads, 2);

  // A file changed within the margin could change again in the same clock tick: not kept.
  UnitFileCache fresh(1h);
  reads = 0;
  // c was written moments ago, well within the hour, so each of the three listings reads it again
  // although its stat does not change.
  for (int i = 0; i < 3; ++i) {
    fresh.Begin();
    getIn(fresh, c);
  }
  EXPECT_EQ(reads, 3);
}

// The files of a listing come in the order of the last one but where files came or went, or the
// walk's order changed: each unchanged file is still not read again, wherever it comes.
TEST(UnitFileCache, KeepsWhatWasReadWhateverTheOrderOfTheFiles) {
  UnitRoots roots;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    roots.Write(std::string("lib/systemd/system/") + name + ".service", name);
  }
  std::map<std::string, int> reads;
  UnitFileCache cache(0s);
  // One listing from Begin to End. The reader returns the name it was asked for, so an entry
  // handed out for the wrong file would show as a wrong value. The files themselves are there for
  // the cache to stat.
  auto listing = [&](const std::vector<std::string>& names) {
    cache.Begin();
    for (const auto& name : names) {
      const std::string path = roots.Path("lib/systemd/system/" + name + ".service");
      auto values = cache.Get(path, [&]() -> std::optional<UnitFileValues> {
        ++reads[name];
        UnitFileValues v;
        v.execStart = name;
        return v;
      });
      ASSERT_TRUE(values);
      EXPECT_EQ(values->execStart, name);
    }
    cache.End();
  };
  // The counts add up over the steps. d is read when it first appears, missed out of one listing
  // and so read again when it returns, which makes 2. Reversing the order costs nothing. e is new
  // when it is asked for twice in one listing, and both requests read it: what a listing has just
  // read serves the next listing, not the same one. The last step finds a, b and e all kept.
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::map<std::string, int> reads;  // so far
  } steps[] = {
      {"first", {"a", "b", "c"}, {{"a", 1}, {"b", 1}, {"c", 1}}},
      {"same order", {"a", "b", "c"}, {{"a", 1}, {"b", 1}, {"c", 1}}},
      {"one between", {"a", "d", "b", "c"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
      {"one gone", {"a", "b", "c"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
      {"the one gone back", {"a", "b", "c", "d"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}}},
      {"reversed", {"d", "c", "b", "a"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}}},
      {"one asked twice", {"e", "a", "e", "b"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"e", 2}}},
      {"after that", {"a", "b", "e"}, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"e", 2}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    listing(step.names);
    EXPECT_EQ(reads, step.reads);
  }
}

TEST(UpstartListing, KeysAndStates) {
  UnitRoots roots;
  // Neither added line has a job state, "lonely" being a single word and "x process" having no
  // goal/state pair, so both must be left out.
  auto inv = inventoryOver(
      roots, runnerWith("initctl", fixture("initctl-list.txt") + "lonely\nx process\n"));
  auto [jobs, err] = inv.getInitctlListMap(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(jobs.at("ssh"), "start/running");
  EXPECT_EQ(jobs.at("tty1"), "start/running");
  EXPECT_EQ(jobs.at("mountall"), "stop/waiting");
  // An instance in brackets is part of the key; without it the jobs for lo and eth0 would fall on
  // the same entry.
  EXPECT_EQ(jobs.at("network-interface (lo)"), "start/running");
  EXPECT_EQ(jobs.at("network-interface-security (network-manager)"), "start/running");
  EXPECT_EQ(jobs.count("lonely"), 0u);
  EXPECT_EQ(jobs.count("x"), 0u);
  // The total covers the whole fixture, so a job lost in parsing or two instances merged into one
  // would show here.
  EXPECT_EQ(jobs.size(), 20u);

  auto [services, svcErr] = inv.UpstartServices(Background());
  ASSERT_EQ(svcErr, nullptr);
  Service tty1;
  // Upstart names have no suffix to strip, so name and display name are equal. "start/running"
  // turns into "running" and "stop/waiting" into "stopped".
  tty1.Name = tty1.DisplayName = "tty1";
  tty1.ServiceStatus = "running";
  EXPECT_EQ(services.at("tty1"), tty1);
  EXPECT_EQ(services.at("mountall").ServiceStatus, "stopped");
  EXPECT_EQ(services.at("network-interface (eth0)").ServiceStatus, "running");

  auto failing = std::make_shared<FakeRunner>();
  // As with systemctl, text on stderr makes the listing fail even though the run reports no error.
  failing->results["initctl"] = {"", "initctl: Unable to connect to Upstart\n", nullptr};
  common::errors::Tie(services, svcErr) =
      inventoryOver(roots, failing).UpstartServices(Background());
  ASSERT_NE(svcErr, nullptr);
  EXPECT_EQ(svcErr->Error(), "initctl: Unable to connect to Upstart\n");
  EXPECT_TRUE(services.empty());
}

TEST(Detection, SystemdThenUpstartElseUnsupported) {
  UnitRoots roots;
  auto runner = std::make_shared<FakeRunner>();
  // Both commands have an answer ready, so the choice between them rests on the files in the tree
  // alone. The first call finds neither marker and must report an error despite the usable
  // commands.
  runner->results["systemctl"] = {"cron.service loaded active running x\n", "", nullptr};
  runner->results["initctl"] = {"ssh start/running, process 812\n", "", nullptr};
  auto inv = inventoryOver(roots, runner);

  auto [services, err] = inv.getServiceSnapshot(Background());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "Unsupported service manager");

  // Any entry counts, a dangling symbolic link too.
  roots.Link("sbin/initctl", "nowhere");
  common::errors::Tie(services, err) = inv.getServiceSnapshot(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(services.count("ssh"), 1u);

  // sbin/initctl is still there, so getting cron.service and not ssh shows that systemd is looked
  // for first.
  roots.Link("run/systemd/system", "nowhere");
  common::errors::Tie(services, err) = inv.getServiceSnapshot(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(services.count("cron.service"), 1u);

  // The dangling link gives way to a real directory, the form the marker has on a running system.
  std::filesystem::remove(roots.Path("run/systemd/system"));
  std::filesystem::create_directories(roots.Path("run/systemd/system"));
  common::errors::Tie(services, err) = inv.getServiceSnapshot(Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(services.count("cron.service"), 1u);
}

TEST(Detection, AHangingListingEndsWhenCancelled) {
  support::TempDir bin;
  // exec replaces the shell with sleep, so the process that was started is the one that hangs, and
  // ending it leaves no child behind.
  std::string systemctl = bin.Write("systemctl", "#!/bin/sh\nexec sleep 1000\n");
  ::chmod(systemctl.c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  // Copied before the variable is changed, because the pointer from getenv may not survive setenv.
  std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (bin.Path() + ":" + saved).c_str(), 1);

  UnitRoots roots;
  std::filesystem::create_directories(roots.Path("run/systemd/system"));
  // No runner is passed here, so the listing starts a real process and finds the script through
  // PATH.
  Inventory inv(roots.Paths());
  auto [ctx, cancel] = common::sync::WithCancel(Background());
  // ctx comes from a structured binding, which a lambda cannot capture by reference before C++20,
  // hence the copy by name.
  auto snapshot =
      std::async(std::launch::async, [&, ctx = ctx] { return inv.getServiceSnapshot(ctx); });
  // Still waiting after 200 ms shows that the call does hang; without this check a listing that
  // failed at once would look like a quick cancellation.
  EXPECT_EQ(snapshot.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  cancel();
  // The 30 seconds are below the one-minute limit of the listing itself, so a result in time comes
  // from the cancellation and not from the deadline.
  ASSERT_EQ(snapshot.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(snapshot.get().err, common::env::ErrCancelled());
}

}  // namespace
}  // namespace events::service
