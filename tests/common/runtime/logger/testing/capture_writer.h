// A text output stream for tests that keeps everything written to it:
//   auto capture = std::make_shared<logger::CaptureWriter>();
//   log.SetWriter(capture);
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/runtime/logger/stream.h"

namespace common::runtime::logger {

class CaptureWriter final : public Writer {
 public:
  errors::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return nullptr;
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace common::runtime::logger
