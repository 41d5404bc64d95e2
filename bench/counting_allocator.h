// Counts the heap allocations of the program it is linked into (it replaces operator new).
#pragma once

#include <cstddef>

std::size_t AllocationCount();
