/*
 * Asks the allocator to trim, with no padding kept at the heap's top.
 */
#include "common/runtime/util/memory.h"

#include <malloc.h>

namespace common::runtime::util {

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace common::runtime::util
