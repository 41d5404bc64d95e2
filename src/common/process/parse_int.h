// Decimal integers as the kernel's process files are read: an optional sign (signed forms only),
// digits only (no blanks, no underscores, leading zeros allowed) and a range check. Library
// conversions accept leading blanks or trailing text, and from_chars refuses a "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common::process {

// A signed integer of bits bits (8..64), or nothing when s is not one.
std::optional<int64_t> ParseInt(std::string_view s, int bits);
// An unsigned integer of bits bits (8..64), or nothing when s is not one (a sign is refused).
std::optional<uint64_t> ParseUint(std::string_view s, int bits);

}  // namespace common::process
