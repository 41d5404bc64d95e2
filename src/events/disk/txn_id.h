// Transaction identifiers: random (version 4) UUIDs in their canonical lower-case text form.
#pragma once

#include <string>

namespace events::disk {

// A new identifier from the kernel's random source. Throws std::system_error when the source
// fails: the watcher's catch-all then ends that watcher only.
std::string newTxnID();

}  // namespace events::disk
