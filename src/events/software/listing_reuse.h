// Reusing the package managers' last answers while nothing they read has changed: on an idle
// machine the listing and the product check then cost no child process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/env/runner.h"
#include "common/time/time_source.h"

namespace events::software {

// What decides whether the last answers still hold; production's by default, tests point them at
// fixtures.
struct ReuseSources {
  // The files the package managers read; a directory counts with each of its entries.
  std::vector<std::string> paths = DefaultPaths();
  // The programs run, as found through PATH: each one's own file counts too.
  std::vector<std::string> programs = {"dpkg-query", "rpm", "bash", "grep"};
  // Answers are reused only while every program found lies in one of these directories: a
  // stand-in or wrapper elsewhere may read files nobody knows of, so it runs every time.
  std::vector<std::string> trustedDirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  // File times are trusted only when older than this at the moment they are taken: a file
  // changed twice within its file system's time granularity keeps the same time.
  std::chrono::nanoseconds granularity = std::chrono::seconds(2);
  // Its time of day is the clock file times follow.
  std::shared_ptr<const common::time::TimeSource> time = common::time::SystemTimeSource();

  // dpkg's status database, its journal of updates and architecture list (under $DPKG_ADMINDIR,
  // else $DPKG_ROOT/var/lib/dpkg, as dpkg-query finds them), dpkg's configuration, the rpm
  // database in its usual places ($HOME/.rpmdb on Debian) and rpm's macro files, which may move it.
  static std::vector<std::string> DefaultPaths();
};

// Runs the package managers through a runner of its own and keeps what each command gave. Begin()
// before each collection takes the identity (device, inode, size, modification and change time
// in nanoseconds) of every source; while it equals the one the kept answers were taken under,
// and that one was old enough to trust, a command asked again is answered from memory instead of
// being run. Only answers of programs that ran to their end are kept (exit status 0, or 1 with
// nothing printed: grep finding nothing); a run cut short, a start failure or a signal never is.
class ListingReuse {
 public:
  explicit ListingReuse(
      ReuseSources sources = {},
      std::shared_ptr<const common::env::Runner> runner = common::env::ProcessRunner());
  ~ListingReuse();
  ListingReuse(const ListingReuse&) = delete;
  ListingReuse& operator=(const ListingReuse&) = delete;

  // Before a collection: keeps the answers when nothing changed, else drops them.
  void Begin();

  // The runner to run the package managers through.
  std::shared_ptr<const common::env::Runner> Runner() const;

  // The kept answers and what they were taken under, shared with the runner.
  struct state;

 private:
  ReuseSources sources_;
  std::shared_ptr<state> state_;
  std::shared_ptr<const common::env::Runner> runner_;
};

}  // namespace events::software
