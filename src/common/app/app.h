// The program's command-line application: the Version command, help and version options, and
// the plugin's run function as the default action.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/app/cli.h"
#include "common/errors/error.h"

namespace common::app {

// The run function: takes the positional words and returns the error of the run.
using Execute = std::function<errors::Error(const std::vector<std::string>& args)>;

// Builds the application over this process's metadata and runs it over the process's command
// line, writing to standard output (closed after the Version command). Returns the error of the
// command or action that ran.
errors::Error Create(Execute run);

// The same over the given command line and output; closeOut runs after the Version command has
// written its record.
errors::Error Create(Execute run, const std::vector<std::string>& args, std::ostream& out,
                     const std::function<void()>& closeOut);

}  // namespace common::app
