// The immutable settings of a logger instance in force at one moment. A logging call takes one
// snapshot and uses nothing else, so a record is written wholly with one set of settings.
#pragma once

#include <memory>
#include <string>

#include "common/runtime/logger/config.h"
#include "common/runtime/logger/core.h"
#include "common/runtime/logger/entity.h"
#include "common/runtime/logger/stream.h"

namespace common::runtime::logger {

// A text output stream closed when the last settings that use it are gone, so that records in
// flight during a replacement still reach it.
struct OwnedStream {
  explicit OwnedStream(std::shared_ptr<WriteCloser> s) : stream(std::move(s)) {}
  ~OwnedStream() {
    if (stream) stream->Close();
  }
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;

  std::shared_ptr<WriteCloser> stream;
};

struct LogState {
  Config config;
  std::string hostName;
  logger::Host host;
  logger::Service service;
  int levelOrder = 0;
  std::shared_ptr<OwnedStream> output;
  std::shared_ptr<Core> core;  // null when it could not be built: JSON records are then dropped
};

}  // namespace common::runtime::logger
