// The time source of log records and of the log file's rotation, replaceable by tests.
#pragma once

#include <chrono>

#include "common/time/time_source.h"

namespace common::runtime::logger {

// The time of day for records (the machine's clock unless a test replaced the source).
std::chrono::system_clock::time_point Now();
// The source in force.
const time::TimeSource& TimeSourceInUse();

// Replaces the time source; nullptr restores the machine's clocks. source must outlive every
// record written while it is in force.
void SetTimeSource(const time::TimeSource* source);

}  // namespace common::runtime::logger
