// A context that is already cancelled: waits given it must give up at once.
#pragma once

#include "common/sync/context.h"

namespace support {

inline common::sync::Context CancelledContext() {
  auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
  cancel();
  return ctx;
}

}  // namespace support
