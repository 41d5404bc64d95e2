// File-system entries as the agent's asset model describes a watched file or directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "common/json/json.h"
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
  // A zero count is left out of the JSON, so a reader cannot tell it from a count that was never
  // filled in.
  int32_t FileCount = 0;
  int32_t DirCount = 0;

  // Points in time are always written, as the agent's decoder expects.
  static constexpr auto Fields() {
    using common::json::Field;
    using common::json::OmitEmpty;
    // sizeInBytes carries no OmitEmpty, so an empty file still writes 0, while isDirectory is
    // written only when true and the version strings only when non-empty.
    return std::make_tuple(
        Field{"IsDirectory", "isDirectory", &FSOAttributes::IsDirectory, OmitEmpty},
        Field{"SizeInBytes", "sizeInBytes", &FSOAttributes::SizeInBytes},
        Field{"Created", "created", &FSOAttributes::Created},
        Field{"LastModified", "lastModified", &FSOAttributes::LastModified},
        Field{"LastAccessed", "lastAccessed", &FSOAttributes::LastAccessed},
        Field{"FileVersion", "fileVersion", &FSOAttributes::FileVersion, OmitEmpty},
        Field{"ProductVersion", "productVersion", &FSOAttributes::ProductVersion, OmitEmpty},
        Field{"FileCount", "fileCount", &FSOAttributes::FileCount, OmitEmpty},
        Field{"DirCount", "dirCount", &FSOAttributes::DirCount, OmitEmpty});
  }
  // Compares member by member, LastAccessed included: two records that differ only in access time
  // are unequal.
  bool operator==(const FSOAttributes&) const = default;
};

struct FSOEntry {
  std::string Path;
  bool Exists = false;
  std::string Platform;
  // Copies of an entry share one attributes object; it is const, so no holder can change it
  // through this pointer.
  std::shared_ptr<const FSOAttributes> Attributes;  // absent when unknown

  static constexpr auto Fields() {
    using common::json::Field;
    // A null Attributes drops its key, but exists is written even when false, so a missing object
    // is reported explicitly.
    return std::make_tuple(
        Field{"Path", "path", &FSOEntry::Path}, Field{"Exists", "exists", &FSOEntry::Exists},
        Field{"Platform", "platform", &FSOEntry::Platform},
        Field{"Attributes", "attributes", &FSOEntry::Attributes, common::json::OmitEmpty});
  }
};

}  // namespace model
