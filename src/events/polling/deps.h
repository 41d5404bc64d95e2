// What a watcher takes from outside the process: the roots of the kernel's trees and of the service
// managers, the configuration file's place, the time source, the sleeper, the runner of programs,
// the time limits and the state that outlives generations. Start-up reads the environment once and
// hands the record down; tests build their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/env/runner.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"
#include "common/time/time_source.h"

namespace events::service {
class NewServiceSet;
}

namespace events::polling {

// Where the service watcher finds the service managers: the markers that say which one runs, the
// roots its unit files are walked under, in this order (of unit files sharing a name the one
// walked last wins; a root that is the same directory as an earlier one is walked once:
// /usr/lib/systemd is /lib/systemd where /usr is merged, and holds the vendor units where it is
// not), and systemd's private bus socket.
struct ServiceRoots {
  std::string SystemdMarker = "/run/systemd/system";
  std::string UpstartMarker = "/sbin/initctl";
  std::vector<std::string> UnitRoots = {"/etc/systemd", "/lib/systemd",     "/usr/lib/systemd",
                                        "/run/systemd", "/var/lib/systemd", "/snap"};
  std::string BusSocket = "/run/systemd/private";
};

// A descriptor a watcher reads as soon as it is readable, while it sleeps too, so that whoever
// writes to it never holds data back for the watcher (none when fd is negative). read takes what
// is there without waiting and gives the descriptor to watch from then on (it may have closed fd).
struct Readable {
  int fd = -1;
  std::function<int()> read;
};

// Waits d unless ctx ends first, calling readable.read whenever its descriptor is readable; false
// when ctx ended the wait.
using Sleeper = std::function<bool(const common::sync::Context& ctx, std::chrono::nanoseconds d,
                                   const Readable& readable)>;
// A sleep that cancellation cuts short.
Sleeper ContextSleeper();

struct Deps {
  std::string sysRoot = "/sys";    // the disk watcher's /sys tree
  std::string procRoot = "/proc";  // the process watcher's process table
  ServiceRoots serviceRoots{};
  // The configuration file named on the command line: the service snapshot file lies beside it
  // (in the working directory when empty).
  std::string configPath{};
  Sleeper sleep = ContextSleeper();
  // The time of day of records and the monotonic clock of settling rules and limits.
  std::shared_ptr<const common::time::TimeSource> time = common::time::SystemTimeSource();
  // Runs the programs watchers list with (systemctl, initctl, the package managers).
  std::shared_ptr<const common::env::Runner> runner = common::env::ProcessRunner();
  // How long a listing may take, how often the service watcher's safety net looks, what a disk
  // watcher's second lasts: the limits in force.
  common::sync::TimeLimits limits = common::sync::Limits();
  // The services that appeared and are not reported yet, kept across generations; none stands for
  // the process's own set.
  std::shared_ptr<service::NewServiceSet> newServices{};

  // The production record: $HOST_SYS and $HOST_PROC when set and not empty (a host mounted
  // elsewhere, or a fixture tree), else /sys and /proc. Read once, at start-up.
  static Deps FromEnvironment();
};

}  // namespace events::polling
