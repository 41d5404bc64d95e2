// The process-wide registry key tables. Registry keys exist only on other platforms: here nothing
// adds to them, but the hourly re-initialisation still runs over them.
#pragma once

#include <array>

#include "model/reg_keys.h"

namespace events::reg {

// Keys being watched.
model::RegKeys& WatchedKeys();
// Keys whose notifications were missed and that are to be subscribed to again.
model::RegKeys& MissedKeys();

// Both tables, in the fixed order the hourly re-initialisation walks them.
std::array<model::RegKeys*, 2> AllKeys();

}  // namespace events::reg
