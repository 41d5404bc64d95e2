// The process-wide holder of the current configuration.
#pragma once

#include <memory>
#include <mutex>

#include "model/config.h"

namespace config {

// A published configuration is immutable; readers share it.
using ConfigRef = std::shared_ptr<const model::Config>;

class SConfig {
 public:
  // The current configuration; null before the first successful load.
  ConfigRef Get() const;
  // Publishes cfg; readers get either the old or the new configuration, whole.
  void ReplaceConfig(ConfigRef cfg);

 private:
  mutable std::mutex mutex_;
  ConfigRef config_;
};

// The one holder of the process.
SConfig& GetSConfig();

// GetSConfig().Get().
ConfigRef Get();

}  // namespace config
