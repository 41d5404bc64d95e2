// The time source of log records, replaceable by tests.
#pragma once

#include <chrono>

namespace common::runtime::logger {

using NowFunc = std::chrono::system_clock::time_point (*)();

// The current time for records (the system clock unless a test replaced it).
std::chrono::system_clock::time_point Now();

// Replaces the time source; nullptr restores the system clock.
void SetClock(NowFunc now);

}  // namespace common::runtime::logger
