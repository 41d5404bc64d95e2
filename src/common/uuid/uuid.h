// Random (version 4) UUIDs in their canonical lower-case text form: the transaction identifiers
// of events.
#pragma once

#include <string>

namespace common::uuid {

// A new identifier from the kernel's random source: getrandom, or where the kernel lacks it
// (before 3.17) or a seccomp filter refuses it, the /dev/urandom device. Throws std::system_error
// when neither gives the bytes.
std::string NewV4();

}  // namespace common::uuid
