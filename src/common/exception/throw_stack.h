// The call stack of a throw, for handlers that catch what they did not throw: by the time a
// catch block runs, the throwing frames are unwound, so the stack is recorded at the throw.
#pragma once

#include <string>

#include "common/sync/context.h"

namespace common::exception {

// While one lives on a thread, each throw on that thread records its call stack (return addresses
// only, into memory of the thread: no allocation, no resolution). They nest. A throw costs the
// walk of its stack then; without one alive, one thread-local store.
class ThrowStacksRecorded {
 public:
  ThrowStacksRecorded();
  ~ThrowStacksRecorded();
  ThrowStacksRecorded(const ThrowStacksRecorded&) = delete;
  ThrowStacksRecorded& operator=(const ThrowStacksRecorded&) = delete;
};

// Inside a catch block (or a function it calls): the call stack where the exception being handled
// was thrown, starting with the function that threw, in the layout of RenderFrame. When that
// throw was not recorded (none was being recorded on its thread, it came from another thread, or
// from code the hook does not see, such as a shared C++ runtime's own throws), the line
// kHandlerFramesLine and then the stack from the caller of CaughtStack. The frames' resolution
// ends when ctx is cancelled (see Symbolize), so a task's failure report never outlasts its
// context.
std::string CaughtStack(const sync::Context& ctx);

inline constexpr char kHandlerFramesLine[] =
    "\t\t(the frames of the handler: where the failure was thrown is not known)\n";

}  // namespace common::exception
