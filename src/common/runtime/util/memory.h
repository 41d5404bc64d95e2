// Giving memory the allocator holds free back to the system.
#pragma once

#include <chrono>

namespace common::runtime::util {

// Returns the allocator's free pages to the system. A watcher's cycle builds a snapshot, diffs it
// and drops the older one; the freed pages lie between live blocks, where the allocator keeps them
// resident for good. Called after such a cycle, the daemon's resident size between cycles is what
// it keeps (about 1 MiB less on a machine with 800 packages), for a few page faults in the next
// cycle.
void ReturnFreedMemory();

// Lets the kernel take back the pages of the program's own code and read-only data that no other
// process maps, to be read in again where they are used next: what only start-up ran (the command
// line, the configuration, a static program's relocation, the first snapshots) stops counting as
// resident, about 0.6 MiB of a static daemon. Once in the process's life: the first call does it,
// later ones nothing, since each would page out code that running watchers read in again. Kernels
// before 5.4 ignore it.
void ReleaseStartupPages();
// Whether ReleaseStartupPages has given the pages back.
bool StartupPagesReleased();

// A part of start-up still running (starting the watchers, a watcher's first cycle). When the
// last part begun ends, start-up's pages are given back (ReleaseStartupPages), unless the process
// has run past the mark of TimeToStartupMark; a default-made part stands for nothing.
class StartupPart {
 public:
  StartupPart() = default;
  static StartupPart Begin();
  StartupPart(StartupPart&& other) noexcept;
  StartupPart& operator=(StartupPart&& other) noexcept;
  StartupPart(const StartupPart&) = delete;
  StartupPart& operator=(const StartupPart&) = delete;
  ~StartupPart() { End(); }

  // Ends the part now (the destructor then does nothing).
  void End();

 private:
  bool held_ = false;
};

// The time left until the process has run two minutes: start-up is over then, whatever parts of it
// are still running (a watcher whose first cycle comes an hour later), and its pages go at that
// mark; zero once past it.
std::chrono::nanoseconds TimeToStartupMark();

}  // namespace common::runtime::util
