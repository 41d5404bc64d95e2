// The package manager's listing as the installed-software watcher reads it, delivered in pieces.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "events/software/collect.h"
#include "fuzz/env_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  events::software::readPackageListing(std::make_shared<fuzz::PiecewiseReadCloser>(data, size));
  return 0;
}
