// Loading and reloading the JSON configuration file with its include files.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/runtime/logger/log_fwd.h"
#include "config/sconfig.h"
#include "model/config.h"

namespace config {

using LoadResult = common::errors::Result<ConfigRef>;

// Loads into one holder and remembers the path of its first load for reloads. The process has
// one (behind LoadConfig/ReloadConfig); tests make their own.
class Loader {
 public:
  // log gives the logger at the time of each load (the process logger may be replaced).
  Loader(SConfig& holder, std::function<common::runtime::logger::Log&()> log);

  // Remembers path (the first time only), reads the file and, on success, publishes the new
  // configuration and returns the holder's current one. source is the transaction identifier of
  // the load's log lines. On failure the holder is untouched.
  LoadResult LoadConfig(std::string_view path, std::string_view source);

  // Reads the remembered path again; on failure the configuration in force stays.
  LoadResult ReloadConfig(std::string_view source);

 private:
  LoadResult load(const std::string& path, std::string_view source);

  SConfig& holder_;
  std::function<common::runtime::logger::Log&()> log_;
  std::mutex pathMutex_;
  std::optional<std::string> path_;
};

// The process-wide load (start-up, once, before other tasks run) and reload (the reload command),
// over GetSConfig() and the process logger.
LoadResult LoadConfig(std::string_view path, std::string_view source);
LoadResult ReloadConfig(std::string_view source);

// Reads the configuration file at path: its first JSON value, then the include files, then the
// polling default of "perfProcess" events.
common::errors::Result<model::Config> readConfigFromJSON(const std::string& path,
                                                         std::string_view source,
                                                         common::runtime::logger::Log& log);

// The most a configuration or include file may hold.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;

// The whole content of the file at path (relative to the working directory). Only a regular file
// of at most limit bytes is read; anything else (a FIFO, a device, a socket, a directory) fails
// without blocking.
common::errors::Result<std::string> readCfgFile(const std::string& path,
                                                std::size_t limit = kMaxConfigFileBytes);

// Appends the events of cfg's include files, in list order, to cfg.Events. Files that cannot be
// read or decoded are logged at debug level and skipped.
void readIncludes(model::Config& cfg, common::runtime::logger::Log& log, std::string_view source);

}  // namespace config
