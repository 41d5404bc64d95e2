// Durations from the 32-bit intervals of the configuration. Products are taken in 64 bits and
// clamped so that the result still converts to nanoseconds (what sleeps and timers use) without
// overflowing.
#pragma once

#include <chrono>
#include <cstdint>

namespace model {

// The largest magnitude, in seconds, that a nanosecond count can hold.
inline constexpr std::chrono::seconds kMaxSleepSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());

// a * b seconds, clamped to [-kMaxSleepSeconds, kMaxSleepSeconds]. A negative result stays
// negative: a sleep of it returns at once.
std::chrono::seconds SecondsTimes(int32_t a, int32_t b);

// a seconds (always in range).
inline std::chrono::seconds Seconds(int32_t a) { return std::chrono::seconds(a); }

}  // namespace model
