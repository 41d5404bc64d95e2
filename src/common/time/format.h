// Text forms of points in time and durations.
#pragma once

#include <chrono>
#include <string>

#include "common/time/time.h"

namespace common::time {

// 2006-01-02T15:04:05.999999999Z07:00: fraction without trailing zeros (none when zero), "Z" for
// offset 0, else +hh:mm. Years outside 0..9999 are printed anyway; JSON encoding refuses them.
std::string FormatRFC3339Nano(const Time& t);
void AppendRFC3339Nano(std::string& out, const Time& t);
// Appends as AppendRFC3339Nano when the year is within 0..9999; appends nothing and gives false
// otherwise.
bool AppendRFC3339NanoChecked(std::string& out, const Time& t);
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point tp, int offsetSeconds = 0);

// Whether a time can be written as RFC 3339 (four-digit year).
bool HasRFC3339Year(const Time& t);

// The default print form: "2024-05-01 10:20:30.5 +0000 UTC" (zone name "UTC" at offset 0,
// else the numeric offset again).
std::string String(const Time& t);

// Durations as 1h2m3.5s, 1.5ms, 250µs, 10ns, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

// Appends v in decimal, zero-padded to at least width digits.
void AppendPadded(std::string& out, int64_t v, int width);

}  // namespace common::time
