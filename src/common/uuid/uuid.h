// Random (version 4) UUIDs in their canonical lower-case text form: the transaction identifiers
// of events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common::uuid {

// Fills b with size bytes from the same source as NewV4, with the same failure.
void RandomBytes(std::uint8_t* b, std::size_t size);

// A new identifier from the kernel's random source: getrandom, or where the kernel lacks it
// (before 3.17) or a seccomp filter refuses it, the /dev/urandom device. Throws std::system_error
// when neither gives the bytes.
std::string NewV4();

}  // namespace common::uuid
