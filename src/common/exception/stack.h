// Call stacks as return addresses, resolved to function, file and line only when printed (see
// Symbolize).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/sync/context.h"

namespace common::exception {

struct Frame {
  std::string Function;  // "unknown" when it cannot be resolved
  std::string File;      // "unknown" when it cannot be resolved
  int Line = 0;

  bool operator==(const Frame&) const = default;
};

// At most kMaxDepth entries, innermost first.
class stack {
 public:
  static constexpr std::size_t kMaxDepth = 32;

  stack() = default;
  // Frames already resolved, innermost first; keeps the kMaxDepth innermost.
  static stack FromFrames(std::vector<Frame> frames);
  // Return addresses, innermost first; keeps the kMaxDepth innermost.
  static stack FromAddresses(std::vector<const void*> pcs);

  std::size_t Size() const;
  // Entry i (below Size()), resolved now when it was taken as an address.
  Frame At(std::size_t i) const;
  // The first n entries (all when fewer), resolved together when they were taken as addresses.
  std::vector<Frame> Frames(std::size_t n) const;
  // The same stack with every entry resolved now, under ctx (see Symbolize).
  stack Resolved(const sync::Context& ctx) const;

 private:
  std::vector<const void*> pcs_;
  std::vector<Frame> frames_;
};

// The current stack as seen from New: the capture itself, newException and New are left out, so
// the first entry is the function that called New.
stack callers();

// Two lines per frame: two tabs and the function, then a tab, the file, ':' and the line.
std::string RenderFrame(const Frame& f);

// The whole current call stack, starting with the caller, in the layout of RenderFrame; for log
// lines of catch-all handlers.
std::string CurrentStack();

// The same, leaving out the caller's own skip innermost frames as well; the resolution ends when
// ctx is cancelled (see Symbolize).
std::string CurrentStackAbove(std::size_t skip, const sync::Context& ctx = sync::Background());

}  // namespace common::exception
