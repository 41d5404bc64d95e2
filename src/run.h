// The plugin's run function and the start-up steps around it.
#pragma once

#include <string>
#include <vector>

#include "common/errors/error.h"

namespace plugin {

// The transaction identifier of every start-up log line.
inline constexpr char kStartupTxn[] = "vexmoor-plugin";

// Settles the log file path from the argument vector and creates the process logger; ends the
// process with status 1 when either fails.
void createLogger();

// Runs the plugin until the main context is cancelled. Ignores args: it reads the process's
// argument vector itself. Returns the error of an unreachable logger socket.
common::errors::Error run(const std::vector<std::string>& args);

}  // namespace plugin
