// Points in time with a fixed zone offset, able to hold the zero time (year 1) that nanosecond
// system_clock time points cannot reach.
#pragma once

#include <chrono>
#include <cstdint>

namespace common::time {

class Time {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Time() = default;

  static Time FromSys(std::chrono::system_clock::time_point tp, int offsetSeconds = 0);
  // sec/nsec since the Unix epoch; nsec is normalised into [0, 1e9).
  static Time FromUnix(int64_t sec, int64_t nsec = 0, int offsetSeconds = 0);
  // The current time in UTC.
  static Time Now();
  // The current time with the local zone's offset (TZ, else /etc/localtime; TZ="" is UTC).
  static Time NowLocal();

  bool IsZero() const { return unixSec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return unixSec_; }
  int32_t Nanosecond() const { return nsec_; }
  // Seconds east of UTC that wall-clock renderings of this value use.
  int Offset() const { return offset_; }

  // The same instant with another offset.
  Time In(int offsetSeconds) const { return FromUnix(unixSec_, nsec_, offsetSeconds); }
  Time UTC() const { return In(0); }
  // The same instant with the offset of the local zone at that instant.
  Time Local() const;

  // The instant as a system_clock time point, saturated at the clock's range.
  std::chrono::system_clock::time_point Sys() const;

  // Same instant, whatever the offsets.
  bool Equal(const Time& other) const { return unixSec_ == other.unixSec_ && nsec_ == other.nsec_; }
  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t unixSec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Wall-clock fields of a Time in its own offset.
struct Civil {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  unsigned hour, minute, second;
  int32_t nanosecond;
  unsigned weekday;  // 0 = Sunday
  int offset;        // seconds east of UTC
};

Civil ToCivil(const Time& t);

// The offset of the local zone at the given Unix second.
int LocalOffset(int64_t unixSec);

}  // namespace common::time
