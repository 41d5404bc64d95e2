#include "common/time/time_source.h"

namespace common::time {
namespace {

class systemTimeSource final : public TimeSource {
 public:
  std::chrono::system_clock::time_point SystemTime() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point MonotonicTime() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

const std::shared_ptr<const TimeSource>& SystemTimeSource() {
  // Never destroyed: threads still running at exit (a log file's background work) read it.
  static const auto* source =
      new std::shared_ptr<const TimeSource>(std::make_shared<systemTimeSource>());
  return *source;
}

}  // namespace common::time
