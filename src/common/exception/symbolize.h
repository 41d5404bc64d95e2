// Resolution of return addresses of this process to function, file and line.
#pragma once

#include <vector>

#include "common/exception/stack.h"

namespace common::exception {

// One frame per return address, in order; what cannot be resolved is "unknown", "unknown", 0.
// Nothing of the resolution stays in memory afterwards.
std::vector<Frame> Symbolize(const std::vector<const void*>& pcs);

}  // namespace common::exception
