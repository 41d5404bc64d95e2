// Finding a program through the executable search path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"

namespace common::env {

// The file that runs for program: program itself when it holds a "/", else the first executable
// regular file of that name in the absolute entries of path (a PATH value). Empty and relative
// entries are skipped, so a program is never taken from the working directory by accident.
errors::Result<std::string> LookPath(std::string_view program, std::string_view path);

// The directories searched when PATH is not set at all (a daemon started with "env -u PATH" or
// by a bare exec): the usual system directories. A PATH set but empty names no directory, so
// nothing is found through it, as with any other PATH without an absolute entry.
inline constexpr char kDefaultSearchPath[] =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The search path every program of the daemon is found through, and the PATH its children get:
// the absolute entries of the process's PATH in their order (kDefaultSearchPath when PATH is not
// set). A shell given a PATH without it searches a list of its own that ends in the working
// directory, and takes an empty or relative entry from the working directory too.
std::string SearchPath();

// LookPath through SearchPath().
errors::Result<std::string> LookPath(std::string_view program);

}  // namespace common::env
