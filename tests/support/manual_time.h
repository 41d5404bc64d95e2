// A time source the test moves by hand: both clocks stand still until the test sets or advances
// them (or has every reading advance them), together, so a test runs timed rules (settling,
// limits, ages, rotation names) without waiting. Safe to read from the code under test while the
// test moves it. Handed to the timers (ManualTimers), it also ends their waits: every move wakes
// the timer queue, which reads the clock again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/sync/clock.h"
#include "common/time/time_source.h"
#include "support/eventually.h"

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

  bool NotifyMoves(std::function<void()> onMove) const override {
    std::lock_guard lock(mu_);
    observers_.push_back(std::move(onMove));
    return true;
  }

  // Both clocks at d past where they started.
  void Set(std::chrono::nanoseconds d) {
    elapsed_ = d.count();
    moved();
  }
  // Both clocks d further on.
  void Advance(std::chrono::nanoseconds d) {
    elapsed_ += d.count();
    moved();
  }
  // From now on every reading finds both clocks d further on than the one before (0: they stand
  // still again), for code that must not read the same time twice.
  void AdvanceEachReading(std::chrono::nanoseconds d) { step_ = d.count(); }
  // How often either clock was read: code under test that has read it has taken its deadline.
  int64_t Readings() const { return readings_.load(); }
  // Waits, within a generous bound, until the clock has been read more than before times.
  bool ReadAfter(int64_t before) const {
    return Eventually([&] { return Readings() > before; });
  }
  // The time of day set by hand (the monotonic clock keeps its course).
  void SetSystemTime(std::chrono::system_clock::time_point t) {
    wallStart_ = nanos(t.time_since_epoch()) - elapsed_.load();
    moved();
  }

 private:
  template <class Duration>
  static int64_t nanos(Duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  int64_t read() const {
    ++readings_;
    return elapsed_.fetch_add(step_.load());
  }
  void moved() {
    std::vector<std::function<void()>> observers;
    {
      std::lock_guard lock(mu_);
      observers = observers_;
    }
    for (const auto& fn : observers) fn();
  }

  std::atomic<int64_t> wallStart_;
  mutable std::atomic<int64_t> elapsed_{0};
  std::atomic<int64_t> step_{0};
  mutable std::atomic<int64_t> readings_{0};
  mutable std::mutex mu_;
  mutable std::vector<std::function<void()>> observers_;
};

// The process's timers, deadlines, tickers and sleeps on time while it lives, and on the
// machine's clock again after. support::Deadline then goes by time too: a test under it bounds
// its own waits with the machine's clock (Eventually, a future's wait_for).
class ManualTimers {
 public:
  explicit ManualTimers(std::shared_ptr<const ManualTime> time) {
    common::sync::SetTimeSource(std::move(time));
  }
  ~ManualTimers() { common::sync::SetTimeSource(nullptr); }
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;
};

}  // namespace support
