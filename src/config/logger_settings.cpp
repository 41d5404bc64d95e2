#include "config/logger_settings.h"

#include <mutex>
#include <utility>

namespace config {
namespace logger = common::runtime::logger;

namespace {

constexpr int64_t kStartupMaxSizeMB = 50;

struct logFilePathHolder {
  std::mutex mutex;
  std::string path;
};

logFilePathHolder& logFilePath() {
  // Never destroyed: the reload handler may read it on another thread at any time.
  static logFilePathHolder* const holder = new logFilePathHolder();
  return *holder;
}

logger::Config fileLogger(const std::string& fileName, logger::LogLevel level, int64_t maxSize,
                          int64_t maxBackups) {
  logger::Config settings;
  settings.LogLevel = level;
  settings.FileName = fileName;
  settings.MaxSize = maxSize;
  settings.MaxBackups = maxBackups;
  settings.ServiceName = std::string(kLoggerServiceName);
  settings.Destination = logger::FILE;
  return settings;
}

}  // namespace

void SetLogFilePath(std::string path) {
  auto& holder = logFilePath();
  std::lock_guard lock(holder.mutex);
  holder.path = std::move(path);
}

std::string LogFilePath() {
  auto& holder = logFilePath();
  std::lock_guard lock(holder.mutex);
  // The copy is made before the lock is released, so the caller's string is unaffected by a later
  // SetLogFilePath.
  return holder.path;
}

logger::Config StartupLoggerConfig(const std::string& fileName) {
  // The configuration's oldLogFileToKeep is not read yet: a restart must not prune to a count
  // of its own the backups the setting keeps.
  logger::Config settings = fileLogger(fileName, logger::INFO, kStartupMaxSizeMB, 0);
  settings.KeepBackups = true;
  return settings;
}

// The path comes from the holder and not from cfg, so a reload can change level and limits but not
// the file.
logger::Config LoggerConfigFrom(const model::Config& cfg) {
  return fileLogger(LogFilePath(), cfg.LogLevel, cfg.MaxLogFileSizeInMB, cfg.OldLogFileToKeep);
}

}  // namespace config
