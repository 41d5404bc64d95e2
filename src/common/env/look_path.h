// Finding a program through the executable search path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace common::env {

// The file that runs for program: program itself when it holds a "/", else the first executable
// regular file of that name in the absolute entries of path (a PATH value). Empty and relative
// entries are skipped, so a program is never taken from the working directory by accident.
std::pair<std::string, errors::Error> LookPath(std::string_view program, std::string_view path);

// LookPath with the process's PATH.
std::pair<std::string, errors::Error> LookPath(std::string_view program);

}  // namespace common::env
