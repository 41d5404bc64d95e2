// What the unit files the listing reads look like to stat, in one number: a file added, removed,
// written, replaced or given another target changes it. The change monitor's safety net compares
// it with the one taken before the last listing, instead of reading every file again.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace events::service {

// A file time, or the clock, in nanoseconds.
inline int64_t Nanos(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct UnitFileStamp {
  uint64_t digest = 0;
  // Whether every file's change time was older than the stamp by a margin: a file changed again
  // within the same tick of the file system's clock keeps its times, so a stamp with a file
  // changed just before it cannot tell later changes apart.
  bool settled = false;

  bool operator==(const UnitFileStamp&) const = default;
};

// The unit files under roots (as the listing finds them). settle is the margin every file's change
// time must keep from the moment of the stamp for it to be settled.
UnitFileStamp StampUnitFiles(const std::vector<std::string>& roots,
                             std::chrono::nanoseconds settle = std::chrono::seconds(2));

}  // namespace events::service
