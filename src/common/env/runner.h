// Running a program to completion with both outputs captured: the seam between the command
// readers and the platform's process launcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/error.h"
#include "common/sync/context.h"

namespace common::env {

// Bounds of one run. A run that reaches either has its process group killed and is reaped.
struct RunLimits {
  // On the timers' clock (sync::DeadlineAfter): a timer in the shared queue ends the run's wait
  // when it comes.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  // Bytes kept of each output; more ends the run, so a runaway program cannot exhaust memory.
  std::size_t OutputLimit = 32u << 20;
};

struct RunResult {
  std::string Stdout;
  std::string Stderr;
  // None after exit status 0; else the start error, "exit status N", "signal: <name>", or one of
  // the errors below when the run was cut short.
  errors::Error Err;
};

// The errors of a run cut short, compared by identity.
const errors::Error& ErrCancelled();         // "context canceled"
const errors::Error& ErrDeadlineExceeded();  // "context deadline exceeded"
const errors::Error& ErrOutputTooLarge();    // "command output exceeds the size limit"

// Whether err says the run was cut short (cancelled, past its deadline or too much output): its
// output is then incomplete and must not be taken for a result.
bool IsCutShort(const errors::Error& err);

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs program (looked up through SearchPath() when it holds no "/") with args, no shell,
  // standard input empty. Returns when the program has ended and both outputs are closed, when ctx
  // is cancelled, or at a limit.
  virtual RunResult Run(const sync::Context& ctx, const RunLimits& limits,
                        const std::string& program, const std::vector<std::string>& args) const = 0;
};

// The production runner: the child gets its own process group, the default signal mask and
// dispositions, /dev/null as standard input, no other descriptor of this process and the
// environment of ChildEnvironment() (child_environment.h); its arguments are passed as given.
std::shared_ptr<const Runner> ProcessRunner();

}  // namespace common::env
