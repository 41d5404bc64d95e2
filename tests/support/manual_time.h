// A time source the test moves by hand: both clocks stand still until the test sets or advances
// them (or has every reading advance them), together, so a test runs timed rules (settling,
// limits, ages, rotation names) without waiting. Safe to read from the code under test while the
// test moves it.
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
      : wallStart_(nanos(start.time_since_epoch())) {}

  std::chrono::system_clock::time_point SystemTime() const override {
    const int64_t elapsed = read();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(wallStart_.load() + elapsed)));
  }
  // Far from the clock's zero, so that a time before the first reading is still in range.
  std::chrono::steady_clock::time_point MonotonicTime() const override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::nanoseconds(read()));
  }

  // Both clocks at d past where they started.
  void Set(std::chrono::nanoseconds d) { elapsed_ = d.count(); }
  // Both clocks d further on.
  void Advance(std::chrono::nanoseconds d) { elapsed_ += d.count(); }
  // From now on every reading finds both clocks d further on than the one before (0: they stand
  // still again), for code that must not read the same time twice.
  void AdvanceEachReading(std::chrono::nanoseconds d) { step_ = d.count(); }
  // The time of day set by hand (the monotonic clock keeps its course).
  void SetSystemTime(std::chrono::system_clock::time_point t) {
    wallStart_ = nanos(t.time_since_epoch()) - elapsed_.load();
  }

 private:
  template <class Duration>
  static int64_t nanos(Duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  int64_t read() const { return elapsed_.fetch_add(step_.load()); }

  std::atomic<int64_t> wallStart_;
  mutable std::atomic<int64_t> elapsed_{0};
  std::atomic<int64_t> step_{0};
};

}  // namespace support
