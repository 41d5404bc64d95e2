// The frame every watcher task runs in. The dispatcher counts the task in the generation's wait
// group before starting it; the frame guarantees the matching release on every way out, after any
// failure has been logged and before the closing line, and lets no exception escape the task (an
// escaping exception would end the whole process).
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/exception/throw_stack.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"

namespace events {

// Runs body(); if it throws, calls onFailure(what, stack) with the failure's text and the call
// stack where it was thrown (see CaughtStack); then releases wg once and calls closing(). Failures
// of onFailure and closing themselves (for example a logger out of memory) are swallowed. The
// stack's resolution ends when ctx (the task's) is cancelled, so a slow resolver cannot hold up
// the end of the task's generation.
template <class Body, class OnFailure, class Closing>
void RunWatcherTask(const common::sync::Context& ctx, common::sync::WaitGroup& wg, Body&& body,
                    OnFailure&& onFailure, Closing&& closing) noexcept {
  auto report = [&](std::string_view what) {
    try {
      onFailure(std::string(what), common::exception::CaughtStack(ctx));
    } catch (...) {
    }
  };
  try {
    const common::exception::ThrowStacksRecorded recorded;
    body();
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  wg.Done();
  try {
    closing();
  } catch (...) {
  }
}

}  // namespace events
