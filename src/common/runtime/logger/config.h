// The settings of one logger instance.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "common/json/field.h"
#include "common/runtime/logger/level.h"

namespace common::runtime::logger {

struct Config {
  std::string Name;             // registry key; empty: the process name
  std::string FileName;         // log file of the FILE destination; empty: derived by fileName()
  std::int64_t MaxSize = 0;     // megabytes of 1,048,576 bytes; below 1: 20
  std::int64_t MaxAge = 0;      // days a backup is kept; below 1: 30
  std::int64_t MaxBackups = 0;  // backups kept; below 1: 5
  // Backups are compressed but never removed, by count or age: for a log written before the
  // settings that say how many to keep are known.
  bool KeepBackups = false;
  std::string ServiceName;  // empty: the process name
  std::string ServiceVersion;
  std::string ServiceOwner;
  std::string CommitSHA;
  std::string BuildNumber;
  std::string BuildVersion;
  std::string CurrentEnvironment;
  std::string Filler;  // stands in for an unreadable host name; empty: "-"
  ::common::runtime::logger::LogLevel LogLevel;        // unset: INFO
  ::common::runtime::logger::Destination Destination;  // unset or invalid: FILE
  ::common::runtime::logger::LogFormat LogFormat;      // "JSON" or text
  // Extra call frames to skip when finding the caller. Accepted for compatibility and without
  // effect: the caller's location is captured at the call site (see Format in logger.h).
  std::int64_t RelativeCallDepth = 0;

  // The accessors apply the defaults and, except logLevel and calldepth, store them so that the
  // record shows the values in force.
  const std::string& name();
  const std::string& fileName();
  const std::string& serviceName();
  const std::string& filler();
  ::common::runtime::logger::LogLevel logLevel() const;
  std::int64_t maxSize();
  std::int64_t maxAge();
  std::int64_t maxBackups();
  // The destination, an invalid one replaced by FILE (and stored).
  ::common::runtime::logger::Destination destination();
  // Extra frames requested by RelativeCallDepth (0 when below 1); informational only.
  std::int64_t calldepth() const;
  bool jsonFormat() const { return LogFormat == JSON; }

  Config Clone() const { return *this; }

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(
        Field{"Name", "name", &Config::Name}, Field{"FileName", "filename", &Config::FileName},
        Field{"MaxSize", "maxsize", &Config::MaxSize}, Field{"MaxAge", "maxage", &Config::MaxAge},
        Field{"MaxBackups", "maxbackups", &Config::MaxBackups},
        Field{"ServiceName", "servicename", &Config::ServiceName},
        Field{"ServiceVersion", "serviceversion", &Config::ServiceVersion},
        Field{"ServiceOwner", "serviceowner", &Config::ServiceOwner},
        Field{"CommitSHA", "commitid", &Config::CommitSHA},
        Field{"BuildNumber", "buildnumber", &Config::BuildNumber},
        Field{"BuildVersion", "buildversion", &Config::BuildVersion},
        Field{"CurrentEnvironment", "environment", &Config::CurrentEnvironment},
        Field{"Filler", "filler", &Config::Filler},
        Field{"LogLevel", "logLevel", &Config::LogLevel},
        Field{"Destination", "destination", &Config::Destination},
        Field{"LogFormat", "format", &Config::LogFormat},
        Field{"RelativeCallDepth", "RelativeCallDepth", &Config::RelativeCallDepth});
  }

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace common::runtime::logger
