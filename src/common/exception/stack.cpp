#include "common/exception/stack.h"

#include <boost/stacktrace.hpp>

namespace common::exception {
namespace {

template <typename T>
std::vector<T> innermost(std::vector<T> entries) {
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

Frame resolve(const void* pc) {
  // A return address points past the call; one byte back lies within the call itself, which
  // gives the calling line and never the next function.
  boost::stacktrace::frame f(static_cast<const char*>(pc) - 1);
  Frame out{f.name(), f.source_file(), static_cast<int>(f.source_line())};
  if (out.Function.empty()) out.Function = "unknown";
  if (out.File.empty()) out.File = "unknown";
  return out;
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

Frame stack::At(std::size_t i) const { return pcs_.empty() ? frames_.at(i) : resolve(pcs_.at(i)); }

[[gnu::noinline]] stack callers() {
  // callers, newException, New.
  return stack::FromAddresses(captureAbove(3, stack::kMaxDepth));
}

std::string RenderFrame(const Frame& f) {
  return "\t\t" + f.Function + "\n\t" + f.File + ":" + std::to_string(f.Line) + "\n";
}

[[gnu::noinline]] std::string CurrentStack() {
  std::string out;
  for (const void* pc : captureAbove(1, static_cast<std::size_t>(-1))) out += RenderFrame(resolve(pc));
  return out;
}

}  // namespace common::exception
