// Checks on a running process beyond its /proc figures: the level it settles at after a change,
// and the children it has.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/proc_figures.h"

namespace e2e {

// The figures once the process has settled: the same threads and descriptors for a whole second
// (a generation that has just been started may still be starting tasks). Nullopt when the
// process is gone or never settles within bound.
std::optional<support::ProcFigures> SettledFigures(pid_t pid, std::chrono::milliseconds bound);

// The process's children, zombies included: a child nobody reaped still counts.
std::vector<pid_t> ChildrenOf(pid_t pid);

}  // namespace e2e
