// What a running process holds, read from /proc: for checking that faults and reload storms
// leave nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

namespace e2e {

struct ProcessResources {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
  std::size_t mappings = 0;
  std::size_t residentKiB = 0;
};

// Nullopt when the process is gone.
std::optional<ProcessResources> ResourcesOf(pid_t pid);

// The resources once the process has settled: the same threads and descriptors for a whole
// second (a generation that has just been started may still be starting tasks). Nullopt when
// the process is gone or never settles within bound.
std::optional<ProcessResources> SettledResourcesOf(pid_t pid, std::chrono::milliseconds bound);

// The process's living children (zombies included: a child nobody reaped still counts).
std::vector<pid_t> ChildrenOf(pid_t pid);

std::ostream& operator<<(std::ostream& out, const ProcessResources& r);

}  // namespace e2e
