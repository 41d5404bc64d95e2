/*
 * Captures call stacks as bare return addresses and resolves them when they are read. A stack
 * fills either pcs_ or frames_; an empty pcs_ sends the accessors to frames_ without calling
 * Symbolize. Skip counts are in real call frames, so the capturing functions must not be inlined.
 */
#include "common/exception/stack.h"

#include <algorithm>
#include <boost/stacktrace/stacktrace.hpp>

#include "common/exception/symbolize.h"

namespace common::exception {
namespace {

template <typename T>
std::vector<T> innermost(std::vector<T> entries) {
  // Entries run innermost first, so the cut drops the outermost: of 40, entries 0 to 31 stay.
  if (entries.size() > stack::kMaxDepth) entries.resize(stack::kMaxDepth);
  return entries;
}

// Return addresses above the caller of this function, skipping `skip` more frames.
[[gnu::noinline]] std::vector<const void*> captureAbove(std::size_t skip, std::size_t depth) {
  // Frame 0 of the trace is this function.
  boost::stacktrace::stacktrace trace(skip + 1, depth);
  std::vector<const void*> pcs;
  pcs.reserve(trace.size());
  for (const auto& f : trace) pcs.push_back(f.address());
  return pcs;
}

}  // namespace

stack stack::FromFrames(std::vector<Frame> frames) {
  stack s;
  s.frames_ = innermost(std::move(frames));
  return s;
}

stack stack::FromAddresses(std::vector<const void*> pcs) {
  stack s;
  s.pcs_ = innermost(std::move(pcs));
  return s;
}

std::size_t stack::Size() const { return pcs_.empty() ? frames_.size() : pcs_.size(); }

// Throws std::out_of_range when i is not below Size().
Frame stack::At(std::size_t i) const {
  return pcs_.empty() ? frames_.at(i) : Symbolize({pcs_.at(i)}).front();
}

std::vector<Frame> stack::Frames(std::size_t n) const {
  if (pcs_.empty())
    return {frames_.begin(), frames_.begin() + std::ptrdiff_t(std::min(n, frames_.size()))};
  return Symbolize({pcs_.begin(), pcs_.begin() + std::ptrdiff_t(std::min(n, pcs_.size()))});
}

// The result holds no addresses, so reading it later runs no resolver.
stack stack::Resolved(const sync::Context& ctx) const {
  return pcs_.empty() ? *this : FromFrames(Symbolize(ctx, pcs_));
}

[[gnu::noinline]] stack callers() {
  // callers, newException, New.
  return stack::FromAddresses(captureAbove(3, stack::kMaxDepth));
}

std::string RenderFrame(const Frame& f) {
  return "\t\t" + f.Function + "\n\t" + f.File + ":" + std::to_string(f.Line) + "\n";
}

[[gnu::noinline]] std::string CurrentStackAbove(std::size_t skip, const sync::Context& ctx) {
  std::string out;
  for (const Frame& f : Symbolize(ctx, captureAbove(1 + skip, static_cast<std::size_t>(-1))))
    out += RenderFrame(f);
  return out;
}

// The 1 skips this function's own frame: captureAbove gets 2 and, adding itself, leaves out 3, so
// the caller comes first.
[[gnu::noinline]] std::string CurrentStack() { return CurrentStackAbove(1); }

}  // namespace common::exception
