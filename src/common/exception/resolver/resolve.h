// Resolution of return addresses of another process to function, file and line, for the frame
// resolver program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/exception/stack.h"

namespace common::exception::resolver {

// One frame per return address of process pid, in order, read from the modules it has mapped:
// the function from the module's symbol table (also the compressed one a stripped program carries
// in .gnu_debugdata), else from its debug information; file and line from the debug information,
// the module's own or a separate debug file found by build id under debugRoot
// ("/usr/lib/debug" in production). "unknown", "unknown", 0 for what none of them tells.
std::vector<Frame> ResolveIn(pid_t pid, const std::vector<std::uintptr_t>& pcs,
                             const std::string& debugRoot);

// The frames as the program writes them: function, file and line in decimal, each ended by a NUL
// byte.
std::string EncodeFrames(const std::vector<Frame>& frames);

}  // namespace common::exception::resolver
