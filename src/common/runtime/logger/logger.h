// The logger: a registry of named instances, each writing text lines or JSON records to a
// rotating file, a standard stream or nowhere. Every call names its transaction first:
//
//   auto& log = logger::Get();
//   log.Info(txn, "Looking for JSON config file (%s)", path);
//   log.Error(txn, "Unable to fetch Data", "dialing %s failed: %v", socket, err);
//
// The format is always a literal: outside text goes through "%s".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/fmt/sprintf.h"
#include "common/runtime/logger/config.h"
#include "common/runtime/logger/entity.h"
#include "common/runtime/logger/level.h"
#include "common/runtime/logger/stream.h"

namespace common::runtime::logger {

// A format text together with the place it was written: constructed implicitly from a string
// literal at the call site, so the location is that of the code calling the logger.
struct Format {
  Format(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  Format(std::string_view text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

class Log;
struct LogState;

// Changes an instance made by With. The system defines none.
class Option {
 public:
  virtual ~Option() = default;
  virtual void apply(Log& log) const = 0;
};

using Level = LogLevel;

class Log {
 public:
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Whether a record of this level would be written: one relaxed load and one comparison.
  bool Enabled(const Level& level) const {
    return level.order() <= levelOrder_.load(std::memory_order_relaxed);
  }

  template <class... Args>
  void Trace(std::string_view txn, Format format, const Args&... args) {
    logf(TRACE, txn, nullptr, format, args...);
  }
  template <class... Args>
  void Debug(std::string_view txn, Format format, const Args&... args) {
    logf(DEBUG, txn, nullptr, format, args...);
  }
  template <class... Args>
  void Info(std::string_view txn, Format format, const Args&... args) {
    logf(INFO, txn, nullptr, format, args...);
  }
  template <class... Args>
  void Warn(std::string_view txn, Format format, const Args&... args) {
    logf(WARN, txn, nullptr, format, args...);
  }
  // The message is title, one space and the format, filled with the arguments; a '%' in the
  // title acts as a conversion.
  template <class... Args>
  void Error(std::string_view txn, std::string_view title, Format format, const Args&... args) {
    logTitled(ERROR, txn, nullptr, title, format, args...);
  }
  // Writes at level FATAL and returns; a caller that must stop does so itself.
  template <class... Args>
  void Fatal(std::string_view txn, std::string_view title, Format format, const Args&... args) {
    logTitled(FATAL, txn, nullptr, title, format, args...);
  }

  // With a request context instead of a transaction identifier: text lines carry an empty
  // transaction field, JSON records take the context's identifiers as their Resource.
  template <class... Args>
  void TraceC(const RequestContext& ctx, Format format, const Args&... args) {
    logf(TRACE, {}, &ctx, format, args...);
  }
  template <class... Args>
  void DebugC(const RequestContext& ctx, Format format, const Args&... args) {
    logf(DEBUG, {}, &ctx, format, args...);
  }
  template <class... Args>
  void InfoC(const RequestContext& ctx, Format format, const Args&... args) {
    logf(INFO, {}, &ctx, format, args...);
  }
  template <class... Args>
  void WarnC(const RequestContext& ctx, Format format, const Args&... args) {
    logf(WARN, {}, &ctx, format, args...);
  }
  template <class... Args>
  void ErrorC(const RequestContext& ctx, std::string_view title, Format format,
              const Args&... args) {
    logTitled(ERROR, {}, &ctx, title, format, args...);
  }
  template <class... Args>
  void FatalC(const RequestContext& ctx, std::string_view title, Format format,
              const Args&... args) {
    logTitled(FATAL, {}, &ctx, title, format, args...);
  }

  // depth asks for further call frames to be skipped when locating the caller. The location is
  // captured where the Format is made, and C++ cannot walk outward from it, so depth has no
  // effect: wrappers that want their own caller's location should take a Format themselves.
  template <class... Args>
  void TraceWithLevel(std::string_view txn, int /*depth*/, Format format, const Args&... args) {
    logf(TRACE, txn, nullptr, format, args...);
  }
  template <class... Args>
  void DebugWithLevel(std::string_view txn, int /*depth*/, Format format, const Args&... args) {
    logf(DEBUG, txn, nullptr, format, args...);
  }
  template <class... Args>
  void InfoWithLevel(std::string_view txn, int /*depth*/, Format format, const Args&... args) {
    logf(INFO, txn, nullptr, format, args...);
  }
  template <class... Args>
  void WarnWithLevel(std::string_view txn, int /*depth*/, Format format, const Args&... args) {
    logf(WARN, txn, nullptr, format, args...);
  }
  template <class... Args>
  void ErrorWithLevel(std::string_view txn, int /*depth*/, std::string_view title, Format format,
                      const Args&... args) {
    logTitled(ERROR, txn, nullptr, title, format, args...);
  }
  template <class... Args>
  void FatalWithLevel(std::string_view txn, int /*depth*/, std::string_view title, Format format,
                      const Args&... args) {
    logTitled(FATAL, txn, nullptr, title, format, args...);
  }

  // Writes a ready-made Event whatever the level (the JSON format's core still filters it at
  // info). ctx may be null.
  void LogEvent(const RequestContext* ctx, const Event& event,
                std::source_location where = std::source_location::current());

  // The effective level (INFO when unset).
  Level LogLevel() const;
  // The current text output stream.
  std::shared_ptr<WriteCloser> GetWriter() const;
  // Replaces the text output stream (the old one is closed once no record uses it). JSON
  // records keep going to the structured core's output.
  void SetWriter(std::shared_ptr<Writer> writer);
  errors::Error Sync();
  // An unregistered copy of this instance with the options applied.
  std::unique_ptr<Log> With(const std::vector<std::shared_ptr<const Option>>& options = {}) const;

  // The settings in force, defaults filled in.
  Config CurrentConfig() const;

 private:
  friend errors::Result<Log*> Create(Config config);
  friend errors::Result<Log*> Update(Config config);
  friend struct Registry;

  explicit Log(std::shared_ptr<const LogState> state);
  void install(std::shared_ptr<const LogState> state);
  std::shared_ptr<const LogState> snapshot() const;

  // The message is formatted only once the record is known to be written, straight into the
  // line for text records.
  void write(const Level& level, std::string_view txn, const RequestContext* ctx,
             const std::source_location& where, std::string_view format,
             ::common::fmt::ArgPack args);

  template <class... Args>
  void logf(const Level& level, std::string_view txn, const RequestContext* ctx,
            const Format& format, const Args&... args) {
    if (!Enabled(level)) return;
    write(level, txn, ctx, format.where, format.text, ::common::fmt::MakeArgPack(args...));
  }

  template <class... Args>
  void logTitled(const Level& level, std::string_view txn, const RequestContext* ctx,
                 std::string_view title, const Format& format, const Args&... args) {
    if (!Enabled(level)) return;
    std::string joined;
    joined.reserve(title.size() + 1 + format.text.size());
    joined.append(title).append(" ").append(format.text);
    write(level, txn, ctx, format.where, joined, ::common::fmt::MakeArgPack(args...));
  }

  std::atomic<int> levelOrder_{0};
  std::mutex replaceMutex_;  // serialises replacements of state_; reading it takes no lock
  std::atomic<std::shared_ptr<const LogState>> state_;
};

// Makes and registers an instance. When the name is taken, returns the registered instance and
// the error "LoggerAlreadyInitialized for name :: <name> and File :: <file>"; the new settings
// are not applied.
errors::Result<Log*> Create(Config config);

// Applies new settings to the registered instance of that name, atomically for concurrent
// logging (every record is written wholly with the old or wholly with the new settings); an
// unregistered name is created.
errors::Result<Log*> Update(Config config);

// The instance named after the process.
Log& Get();

// The instance of that name (empty: the process name). The process's own name is created with
// default settings when missing. Any other unregistered name is a programming error: the
// process ends abnormally with "logger with Name: <name> does not exist" on standard error.
Log& GetViaName(std::string_view name);

}  // namespace common::runtime::logger
