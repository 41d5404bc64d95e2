// Random (version 4) UUIDs in their canonical lower-case text form: the transaction identifiers
// of events.
#pragma once

#include <string>

namespace common::uuid {

// A new identifier from the kernel's random source. Throws std::system_error when the source
// fails.
std::string NewV4();

}  // namespace common::uuid
