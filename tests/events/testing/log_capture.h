// Captures what the process logger writes, for tests that must see a watcher reach a given step.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/runtime/logger/logger.h"
#include "common/sync/context.h"
#include "common/sync/timer.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace events::testing {

// Routes the process logger, at debug level (or the level given), into a fresh capture for the
// life of the object.
class LogCapture {
 public:
  explicit LogCapture(common::runtime::logger::LogLevel level = common::runtime::logger::DEBUG)
      : writer_(std::make_shared<support::LogCapture>()) {
    namespace logger = common::runtime::logger;
    logger::Config cfg;
    cfg.Destination = logger::DISCARD;
    cfg.LogLevel = level;
    EXPECT_EQ(logger::Update(cfg).err, nullptr);
    logger::Get().SetWriter(writer_);
  }
  ~LogCapture() {
    common::runtime::logger::Get().SetWriter(common::runtime::logger::DiscardWriter());
  }
  std::string Text() const { return writer_->Text(); }
  bool Contains(std::string_view part) const { return Text().find(part) != std::string::npos; }
  // How many times part occurs in what was captured so far.
  std::size_t Count(std::string_view part) const {
    std::string text = Text();
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }

 private:
  std::shared_ptr<support::LogCapture> writer_;
};

using support::Eventually;

// A context that ends by itself after bound: limits how long a test waits on a channel or group.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto [ctx, cancel] = common::sync::WithCancel(common::sync::Background());
    ctx_ = ctx;
    timer_ = common::sync::AfterFunc(ctx_, bound, cancel);
  }
  const common::sync::Context& Ctx() const { return ctx_; }

 private:
  common::sync::Context ctx_;
  common::sync::Timer timer_;
};

}  // namespace events::testing
