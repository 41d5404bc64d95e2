// Counts the heap allocations of the program it is linked into (it replaces operator new), and
// the bytes they hold.
#pragma once

#include <cstddef>

std::size_t AllocationCount();

// Bytes held by live allocations of operator new (as the allocator sized them, without its own
// bookkeeping of about 8 bytes per block), and the most held since the last ResetPeakBytes().
std::size_t LiveBytes();
std::size_t PeakBytes();
void ResetPeakBytes();
