// A context that ends by itself after a bound: limits how long a test waits on a channel or a
// wait group.
#pragma once

#include <chrono>

#include "common/sync/context.h"
#include "common/sync/timer.h"
#include "support/eventually.h"

namespace support {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound = kGenerous) {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    ctx_ = ctx;
    timer_ = common::sync::AfterFunc(ctx_, bound, cancel);
  }
  const common::sync::Context& Ctx() const { return ctx_; }

 private:
  common::sync::Context ctx_;
  common::sync::Timer timer_;
};

}  // namespace support
