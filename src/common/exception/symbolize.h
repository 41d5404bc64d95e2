// Resolution of return addresses of this process to function, file and line.
#pragma once

#include <string>
#include <vector>

#include "common/exception/stack.h"
#include "common/sync/context.h"

namespace common::exception {

// One frame per return address of this process, in order. The symbol and line tables are read by
// the frame resolver program (see UseFrameResolver), a child of this process, so the code and
// memory they take are never this process's; the frames it gives are kept by address (up to a few
// thousand), so an address is resolved once. Where the function or the file is unknown (a
// stripped program without debug information, no resolver, or one that fails, outputs garbage or
// outlasts Limits().StackResolution), the function is followed by where the code is, for offline
// resolution: " (MODULE+0xOFFSET, build id HEX)", the offset of the call within the module's file
// as a debugger or addr2line takes it. An address no module holds stays "unknown", "unknown", 0.
// One resolver runs at a time; a caller that finds one running waits for its turn within its own
// limit. When ctx is cancelled, the wait for the turn or the resolver ends at once and the frames
// not kept read as if there were no resolver.
std::vector<Frame> Symbolize(const sync::Context& ctx, const std::vector<const void*>& pcs);
// The same, for a caller that has no context to end it.
std::vector<Frame> Symbolize(const std::vector<const void*>& pcs);

// The resolver program: by default "frame-resolver" in the folder of this process's program, else
// in ../libexec/<package>/ from there (the installed layout). Forgets the frames kept so far.
void UseFrameResolver(std::string path);

}  // namespace common::exception
