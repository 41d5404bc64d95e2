// A unit file as the service watcher reads it: its key=value lines.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/sync/context.h"
#include "events/service/inventory.h"
#include "fuzz/env_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const events::service::Inventory inventory({}, std::make_shared<fuzz::InputEnv>(data, size));
  // Any value or error is an answer here; only a crash or a hang is a fault.
  common::errors::Drop(inventory.GetSystemDServiceFileMap("/etc/systemd/system/fuzz.service"));
  return 0;
}
