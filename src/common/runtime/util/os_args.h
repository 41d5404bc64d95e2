// What the process knows about how it was started: its argument list, its name and the
// directory it was started from. Used by the logger for default names and paths.
#pragma once

#include <string>
#include <vector>

namespace common::runtime::util {

// Records the argument list. The list is also captured automatically before main runs, so
// calling this is only needed to replace it (start-up passes main's argv; tests pass their own).
// Resets the cached name and directory.
void SetupOsArgs(int argc, const char* const* argv);
void SetupOsArgs(std::vector<std::string> args);

// A copy of the recorded argument list.
std::vector<std::string> OsArgs();

// The last element of argument 0 ("/opt/x/agent" -> "agent"; "." when there is no argument 0).
std::string ProcessName();

// The absolute directory of argument 0. Argument 0 without a slash (started through the search
// path) gives the working directory, not the executable's real location. When the working
// directory cannot be read the relative directory part is returned.
std::string InvocationPath();

}  // namespace common::runtime::util
