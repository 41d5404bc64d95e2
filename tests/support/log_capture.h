// The lines a logger writes, kept in memory while a capture lives, for the tests where the log line
// is the behaviour (the system's own message). Where a record shows what happened (an event sent,
// a snapshot, a stepped sleep reached), a test asserts the record instead.
//
//   support::LogCapture log;                            // the process logger, at debug level
//   support::LogCapture log(logger::INFO);              // ... at another level
//   support::LogCapture log("sender-1", logger::TRACE); // a logger registered under a name
//   log.Logger().Info(...); log.Contains("..."); log.WaitFor("...");
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "common/runtime/logger/logger.h"
#include "support/eventually.h"

namespace support {

class LogCapture {
 public:
  // Routes the process logger, at level, into this capture.
  explicit LogCapture(common::runtime::logger::LogLevel level = common::runtime::logger::DEBUG)
      : text_(std::make_shared<Kept>()) {
    namespace logger = common::runtime::logger;
    logger::Config cfg;
    cfg.Destination = logger::DISCARD;
    cfg.LogLevel = level;
    logger::Update(cfg);
    log_ = &logger::Get();
    log_->SetWriter(text_);
  }
  // The logger registered under name (made if there is none yet), set to level and the rest of
  // cfg, writing into this capture.
  LogCapture(const std::string& name, common::runtime::logger::LogLevel level,
             common::runtime::logger::Config cfg = {})
      : text_(std::make_shared<Kept>()) {
    namespace logger = common::runtime::logger;
    cfg.Name = name;
    if (cfg.ServiceName.empty()) cfg.ServiceName = "VIDUVUDA-RAVADI";
    cfg.Destination = logger::DISCARD;
    cfg.LogLevel = level;
    auto [log, err] = logger::Update(cfg);
    if (err || !log)
      throw std::runtime_error("no logger " + name + ": " + common::errors::Text(err));
    log_ = log;
    log_->SetWriter(text_);
  }
  // The logger writes nowhere again.
  ~LogCapture() { log_->SetWriter(common::runtime::logger::DiscardWriter()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  common::runtime::logger::Log& Logger() const { return *log_; }
  // Everything written so far.
  std::string Text() const { return text_->Get(); }
  bool Contains(std::string_view part) const { return Text().find(part) != std::string::npos; }
  // How many times part occurs in what was written so far.
  std::size_t Count(std::string_view part) const {
    const std::string text = Text();
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }
  // Waits until the text holds part, up to a generous bound.
  bool WaitFor(std::string_view part, std::chrono::milliseconds bound = kGenerous) const {
    return Eventually([&] { return Contains(part); }, bound);
  }

 private:
  class Kept final : public common::runtime::logger::Writer {
   public:
    common::errors::Error Write(std::string_view data) override {
      std::lock_guard lock(mu_);
      text_.append(data);
      return nullptr;
    }
    std::string Get() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   private:
    mutable std::mutex mu_;
    std::string text_;
  };

  std::shared_ptr<Kept> text_;
  common::runtime::logger::Log* log_ = nullptr;
};

}  // namespace support
