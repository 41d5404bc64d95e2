// A time source the test moves by hand: both clocks stand still until the test sets or advances
// them, together, so a test runs timed rules (settling, limits, ages, rotation names) without
// waiting. Safe to read from the code under test while the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/time/time_source.h"

namespace support {

class ManualTime final : public common::time::TimeSource {
 public:
  // A fixed instant, so that times the code renders are the same at every run.
  static constexpr std::chrono::sys_seconds kStart{std::chrono::seconds(1'700'000'000)};

  explicit ManualTime(std::chrono::system_clock::time_point start = kStart)
      : wallStart_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch())
                       .count()) {}

  std::chrono::system_clock::time_point SystemTime() const override {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(wallStart_.load() + elapsed_.load())));
  }
  // Far from the clock's zero, so that a time before the first reading is still in range.
  std::chrono::steady_clock::time_point MonotonicTime() const override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::nanoseconds(elapsed_.load()));
  }

  // Both clocks at d past where they started.
  void Set(std::chrono::nanoseconds d) { elapsed_ = d.count(); }
  // Both clocks d further on.
  void Advance(std::chrono::nanoseconds d) { elapsed_ += d.count(); }
  // The time of day set by hand (the monotonic clock keeps its course).
  void SetSystemTime(std::chrono::system_clock::time_point t) {
    wallStart_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() -
        elapsed_.load();
  }

 private:
  std::atomic<int64_t> wallStart_;
  std::atomic<int64_t> elapsed_{0};
};

}  // namespace support
