#include "config/logger_settings.h"

#include <gtest/gtest.h>

namespace config {
namespace {

namespace logger = common::runtime::logger;

TEST(LoggerSettings, StartupAndLoadedConfiguration) {
  logger::Config want;
  want.FileName = "/var/log/p.log";
  want.ServiceName = "VIDUVUDA-RAVADI";
  want.Destination = logger::FILE;
  want.LogLevel = logger::INFO;
  want.MaxSize = 50;
  // No count of its own: nothing is pruned until the configuration's count is known.
  want.MaxBackups = 0;
  want.KeepBackups = true;
  EXPECT_EQ(StartupLoggerConfig("/var/log/p.log"), want);
  want.KeepBackups = false;

  SetLogFilePath("/var/log/p.log");
  model::Config cfg;
  cfg.LogLevel = logger::TRACE;
  cfg.MaxLogFileSizeInMB = 4294967296;
  cfg.OldLogFileToKeep = 7;
  want.LogLevel = logger::TRACE;
  want.MaxSize = 4294967296;
  want.MaxBackups = 7;
  EXPECT_EQ(LoggerConfigFrom(cfg), want);

  // An unset level and zero limits pass through: the logger applies its own defaults.
  want.LogLevel = logger::LogLevel{};
  want.MaxSize = 0;
  want.MaxBackups = 0;
  EXPECT_EQ(LoggerConfigFrom(model::Config{}), want);
}

}  // namespace
}  // namespace config
