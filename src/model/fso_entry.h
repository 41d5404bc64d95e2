// File-system entries as the agent's asset model describes a watched file or directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/time/time.h"

namespace model {

struct FSOAttributes {
  bool IsDirectory = false;
  int64_t SizeInBytes = 0;
  common::time::Time Created;
  common::time::Time LastModified;
  common::time::Time LastAccessed;
  std::string FileVersion;
  std::string ProductVersion;
  int32_t FileCount = 0;
  int32_t DirCount = 0;

  bool operator==(const FSOAttributes&) const = default;
};

struct FSOEntry {
  std::string Path;
  bool Exists = false;
  std::string Platform;
  std::shared_ptr<const FSOAttributes> Attributes;  // absent when unknown
};

}  // namespace model
