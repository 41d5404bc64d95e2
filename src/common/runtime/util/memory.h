// Giving memory the allocator holds free back to the system.
#pragma once

namespace common::runtime::util {

// Returns the allocator's free pages to the system. A watcher's cycle builds a snapshot, diffs it
// and drops the older one; the freed pages lie between live blocks, where the allocator keeps them
// resident for good. Called after such a cycle, the daemon's resident size between cycles is what
// it keeps (about 1 MiB less on a machine with 800 packages), for a few page faults in the next
// cycle.
void ReturnFreedMemory();

}  // namespace common::runtime::util
