// Resolution of return addresses of this process to function, file and line.
#pragma once

#include <vector>

#include "common/exception/stack.h"

namespace common::exception {

// One frame per return address of this process, in order; what cannot be resolved is "unknown",
// "unknown", 0. The program's symbol and line tables are read in a child process (this very
// program in a hidden mode), so the memory they take is never this process's: an error answer
// leaves nothing behind and its peak does not depend on the size of the debug information. All
// frames are "unknown" when the child fails, outputs garbage or outlasts Limits().StackResolution.
std::vector<Frame> Symbolize(const std::vector<const void*>& pcs);

}  // namespace common::exception
