// When full process snapshots are due: at start + S, start + 2S, ... in whole Unix seconds,
// checked once per cycle, so a late check does not shift the later due times.
#pragma once

#include <cstdint>

#include "common/time/time.h"

namespace events::process {

class FullSnapshotSchedule {
 public:
  // everySeconds below 1 means never.
  FullSnapshotSchedule(common::time::Time start, int32_t everySeconds)
      : every_(everySeconds), next_(start.Unix() + everySeconds) {}

  // Whether a snapshot is due at now; when it is, the next due time moves on by one period from
  // the previous due time (not from now).
  bool Due(const common::time::Time& now) {
    if (every_ < 1 || now.Unix() < next_) return false;
    next_ += every_;
    return true;
  }

  int64_t NextUnix() const { return next_; }
  int32_t Every() const { return every_; }

 private:
  int32_t every_;
  int64_t next_;
};

}  // namespace events::process
