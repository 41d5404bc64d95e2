// The file-system differ: remembers the last seen state of watched file-system objects. Watching
// files is a feature of other platforms; here every operation is a no-op that keeps the callers'
// contract (nothing cached, every object reported as changed).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "model/fso_entry.h"

namespace model {

class FSODiffer {
 public:
  virtual ~FSODiffer() = default;
  virtual common::errors::Error ColdStart(std::string_view path) = 0;
  virtual common::errors::Result<bool> IsChangedByAttrs(std::string_view path,
                                                        const std::vector<std::string>& attrs) = 0;
  // Rebuilds the cache to hand memory back after many removals (run hourly).
  virtual void ReInitEntryByMap() = 0;
  virtual void RemoveEntryByPath(std::string_view path) = 0;
};

class FSODiff final : public FSODiffer {
 public:
  common::errors::Error ColdStart(std::string_view path) override;
  common::errors::Result<bool> IsChangedByAttrs(std::string_view path,
                                                const std::vector<std::string>& attrs) override;
  void ReInitEntryByMap() override;
  void RemoveEntryByPath(std::string_view path) override;

 private:
  std::mutex mu_;
  std::map<std::string, FSOEntry> entryBy_;
};

// The process-wide differ; it lives as long as the process.
FSODiffer& FSODiffInstance();

}  // namespace model
