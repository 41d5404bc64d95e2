#include "config/sconfig.h"

#include <utility>

namespace config {

ConfigRef SConfig::Get() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void SConfig::ReplaceConfig(ConfigRef cfg) {
  std::lock_guard lock(mutex_);
  config_.swap(cfg);
  // The old configuration is released outside the lock (cfg now holds it).
}

SConfig& GetSConfig() {
  // Never destroyed: readers on other threads may outlive static destruction.
  static SConfig* const holder = new SConfig();
  return *holder;
}

ConfigRef Get() { return GetSConfig().Get(); }

}  // namespace config
