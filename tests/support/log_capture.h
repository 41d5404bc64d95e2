// A registered logger whose text lines are kept in memory, for tests that check what was logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/runtime/logger/logger.h"
#include "common/runtime/logger/testing/capture_writer.h"
#include "support/eventually.h"

namespace support {

class LogCapture : public common::runtime::logger::Writer {
 public:
  common::errors::Error Write(std::string_view data) override { return out_.Write(data); }
  std::string Text() const { return out_.Text(); }
  // Waits until the captured text holds needle, up to a generous bound.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds bound = kGenerous) const {
    return support::Eventually([&] { return Text().find(needle) != std::string::npos; }, bound);
  }

 private:
  common::runtime::logger::CaptureWriter out_;
};

// A logger registered under name that writes its lines (all levels) into the returned capture.
inline std::shared_ptr<LogCapture> CapturedLogger(const std::string& name,
                                                  common::runtime::logger::Log*& out) {
  namespace logger = common::runtime::logger;
  logger::Config c;
  c.Name = name;
  c.ServiceName = "VIDUVUDA-RAVADI";
  c.Destination = logger::DISCARD;
  c.LogLevel = logger::TRACE;
  auto [log, err] = logger::Create(c);
  auto capture = std::make_shared<LogCapture>();
  log->SetWriter(capture);
  out = log;
  return capture;
}

}  // namespace support
