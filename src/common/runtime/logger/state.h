// The immutable settings of a logger instance in force at one moment. A logging call takes one
// snapshot and uses nothing else, so a record is written wholly with one set of settings.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/runtime/logger/config.h"
#include "common/runtime/logger/core.h"
#include "common/runtime/logger/entity.h"
#include "common/runtime/logger/stream.h"

namespace common::runtime::logger {

// A text output stream closed when the last settings that use it are gone, so that records in
// flight during a replacement still reach it.
struct OwnedStream {
  // failing carries a streak of failures over from the stream this one replaces (an update of
  // the same log file); null starts afresh.
  explicit OwnedStream(std::shared_ptr<WriteCloser> s, std::string target = "",
                       std::shared_ptr<std::atomic<bool>> failing = nullptr)
      : stream(std::move(s)),
        target(std::move(target)),
        failing(failing ? std::move(failing) : std::make_shared<std::atomic<bool>>(false)) {}
  ~OwnedStream() {
    if (stream) stream->Close();
  }
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;

  // Writes one text record. A failure loses that record and nothing else; the first failure of a
  // streak is reported on standard error with the target and the reason, so that a log that
  // cannot be written does not go silent, and a log that keeps failing does not flood it.
  void WriteRecord(std::string_view record);

  std::shared_ptr<WriteCloser> stream;
  // The log file path; empty for streams whose failures are not reported.
  const std::string target;
  // Whether the last write failed (and was reported).
  const std::shared_ptr<std::atomic<bool>> failing;
};

struct LogState {
  Config config;
  std::string hostName;
  std::string textHostService;  // TextHostService(hostName, config.ServiceName)
  logger::Host host;
  logger::Service service;
  int levelOrder = 0;
  std::shared_ptr<OwnedStream> output;
  std::shared_ptr<Core> core;  // null when it could not be built: JSON records are then dropped
};

}  // namespace common::runtime::logger
