#include "common/exception/throw_stack.h"

#include <unwind.h>

#include <cstring>
#include <exception>
#include <typeinfo>
#include <vector>

#include "common/exception/stack.h"
#include "common/exception/symbolize.h"

namespace common::exception {
namespace {

// The last throw of this thread while recording was on.
struct lastThrow {
  int recording = 0;
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  std::size_t depth = 0;
  void* pcs[2 * stack::kMaxDepth];
};
thread_local lastThrow last;

// The thrown object an exception_ptr refers to: libstdc++ keeps that address as its only member.
const void* objectOf(const std::exception_ptr& p) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&p), sizeof object);
  return object;
}

_Unwind_Reason_Code collect(_Unwind_Context* ctx, void* arg) {
  auto& t = *static_cast<lastThrow*>(arg);
  if (t.depth == std::size(t.pcs)) return _URC_END_OF_STACK;
  const _Unwind_Ptr pc = _Unwind_GetIP(ctx);
  if (pc == 0) return _URC_END_OF_STACK;
  t.pcs[t.depth++] = reinterpret_cast<void*>(pc);
  return _URC_NO_REASON;
}

}  // namespace

ThrowStacksRecorded::ThrowStacksRecorded() { last.recording++; }
ThrowStacksRecorded::~ThrowStacksRecorded() { last.recording--; }

[[gnu::noinline]] std::string CaughtStack(const sync::Context& ctx) {
  const std::exception_ptr current = std::current_exception();
  const void* object = objectOf(current);
  if (object == nullptr || object != last.object || last.depth <= 1 ||
      current.__cxa_exception_type() == nullptr || *current.__cxa_exception_type() != *last.type) {
    return kHandlerFramesLine + CurrentStackAbove(1, ctx);
  }
  // Entry 0 is the hook itself.
  std::string out;
  const std::vector<const void*> pcs(last.pcs + 1, last.pcs + last.depth);
  for (const Frame& f : Symbolize(ctx, pcs)) out += RenderFrame(f);
  return out;
}

}  // namespace common::exception

// Every throw of the programs that link this library goes through here (the link wraps
// __cxa_throw, the C++ runtime's entry for a throw expression; in a static link also the runtime's
// own throws). std::rethrow_exception and `throw;` do not, and keep the first throw's stack.
extern "C" {
[[noreturn]] void __real___cxa_throw(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  auto& t = common::exception::last;
  t.object = nullptr;
  if (t.recording > 0) {
    t.depth = 0;
    _Unwind_Backtrace(&common::exception::collect, &t);
    t.object = object;
    t.type = type;
  }
  __real___cxa_throw(object, type, destroy);
}
}
