// The plugin logger's settings: those start-up creates it with and those every loaded
// configuration re-applies (at start-up and on each reload).
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/logger/config.h"
#include "model/config.h"

namespace config {

inline constexpr std::string_view kLoggerServiceName = "VIDUVUDA-RAVADI";

// The log file path settled at start-up, kept for the life of the process.
void SetLogFilePath(std::string path);
std::string LogFilePath();

// Creation settings: level INFO, 50 MB, 1 backup, file destination.
common::runtime::logger::Config StartupLoggerConfig(const std::string& fileName);

// Settings from a loaded configuration: its level, size limit and backup count, the log file path
// of LogFilePath(), file destination.
common::runtime::logger::Config LoggerConfigFrom(const model::Config& cfg);

}  // namespace config
