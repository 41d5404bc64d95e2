// Giving memory the allocator holds free back to the system.
#pragma once

namespace common::runtime::util {

// Returns the allocator's free pages to the system. A watcher's cycle builds a snapshot, diffs it
// and drops the older one; the freed pages lie between live blocks, where the allocator keeps them
// resident for good. Called after such a cycle, the daemon's resident size between cycles is what
// it keeps (about 1 MiB less on a machine with 800 packages), for a few page faults in the next
// cycle.
void ReturnFreedMemory();

// Lets the kernel take back the pages of the program's own code and read-only data that no other
// process maps, to be read in again where they are used next. Called at the end of start-up and
// after each watcher's first cycle, what only those ran (the command line, the configuration, a
// static program's relocation, the first snapshots) stops counting as resident: about 0.6 MiB of
// a static daemon. Does nothing once the process has run two minutes, so that reloads later on do
// not read the program's pages in again each time. Kernels before 5.4 ignore it.
void ReleaseStartupPages();

}  // namespace common::runtime::util
