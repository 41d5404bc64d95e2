// The agent's own product, which the package manager may not list.
#pragma once

#include <optional>
#include <string>

#include "common/env/runner.h"
#include "common/errors/error.h"
#include "common/sync/context.h"
#include "events/software/installed_software.h"

namespace events::software {

// What the product check gave.
struct CustomSoftware {
  // The product's record when dpkg does not list it (checked through bash, within limits),
  // versioned from the agent packages file.
  std::optional<InstalledSoftware> product;
  // The packages file could not be read (then there is no record): logged, the listing goes on.
  common::errors::Error readErr;
  // The check itself gave no answer (killed, or failed after printing; see programFailure):
  // the listing fails.
  common::errors::Error failed;
};

CustomSoftware getCustomInstalledSoftware(const common::sync::Context& ctx,
                                          const common::env::RunLimits& limits,
                                          const common::env::Runner& runner,
                                          const std::string& packagesFile);

// Why the run r of program gave no answer to take: it ended by a signal, or it exited with a
// non-zero status after printing to its standard output (a listing cut off or half done).
// Nothing for any other end: exit status 0, a program that could not be started, or a failure
// with nothing printed but its error output, which the callers read as "not there".
common::errors::Error programFailure(const std::string& program, const common::env::RunResult& r);

}  // namespace events::software
