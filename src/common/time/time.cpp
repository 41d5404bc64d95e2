/*
 * Keeps an instant as whole Unix seconds plus a nanosecond part in [0, 1e9) and converts it to and
 * from clock time points and calendar fields. FromSys, Now and Local all end in FromUnix, which
 * does the normalising. The offset never moves the instant; ToCivil adds it only to obtain
 * wall-clock fields.
 */
#include "common/time/time.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace common::time {
namespace {

// Rounds down where plain division truncates toward zero: for -1 and 86400 the quotient 0 is
// lowered to -1, so a second before 1970 falls in the previous day. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whether TZ names no zone file. The C library would then read TZ as a POSIX rule ("XYZ-3"); the
// zone of this program is UTC instead, as it is for every zone that cannot be loaded.
bool tzNamesNoZoneFile() {
  const char* env = std::getenv("TZ");
  if (env == nullptr || env[0] == '\0') return false;  // /etc/localtime, or UTC for an empty TZ
  std::string tz = env[0] == ':' ? env + 1 : env;
  if (tz.empty()) return true;
  if (tz == "UTC") return false;
  if (tz.front() == '/') return ::access(tz.c_str(), R_OK) != 0;
  for (const char* dir :
       {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"}) {
    if (::access((dir + tz).c_str(), R_OK) == 0) return false;
  }
  return true;
}

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec, int offsetSeconds) {
  Time t;
  // An nsec of -1 gives carry -1, so sec drops by one and the remainder becomes 999999999.
  int64_t carry = floorDiv(nsec, 1'000'000'000);
  t.unixSec_ = sec + carry;
  t.nsec_ = static_cast<int32_t>(nsec - carry * 1'000'000'000);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromSys(std::chrono::system_clock::time_point tp, int offsetSeconds) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // The whole nanosecond count goes in as nsec and the carry yields the seconds, before 1970 too.
  return FromUnix(0, ns, offsetSeconds);
}

Time Time::Now() { return FromSys(std::chrono::system_clock::now()); }

Time Time::NowLocal() { return Now().Local(); }

Time Time::Local() const { return In(LocalOffset(unixSec_)); }

std::chrono::system_clock::time_point Time::Sys() const {
  using std::chrono::system_clock;
  // The 1 taken off leaves room for the nanosecond part. Without the two checks the conversion to
  // 64-bit nanoseconds would overflow for the zero time.
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (unixSec_ > limit) return system_clock::time_point::max();
  if (unixSec_ < -limit) return system_clock::time_point::min();
  auto d = std::chrono::seconds(unixSec_) + std::chrono::nanoseconds(nsec_);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(d));
}

Civil ToCivil(const Time& t) {
  // Adding the offset before the split lets the date change: 23:30 UTC at offset 3600 becomes
  // 00:30 of the next day.
  int64_t wall = t.Unix() + t.Offset();
  int64_t days = floorDiv(wall, 86400);
  int64_t secs = wall - days * 86400;
  std::chrono::sys_days sd{std::chrono::days(days)};
  std::chrono::year_month_day ymd{sd};
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(secs / 3600);
  c.minute = static_cast<unsigned>(secs / 60 % 60);
  c.second = static_cast<unsigned>(secs % 60);
  c.nanosecond = t.Nanosecond();
  c.weekday = std::chrono::weekday(sd).c_encoding();
  c.offset = t.Offset();
  return c;
}

int LocalOffset(int64_t unixSec) {
  if (tzNamesNoZoneFile()) return 0;
  std::time_t tt = static_cast<std::time_t>(unixSec);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace common::time
