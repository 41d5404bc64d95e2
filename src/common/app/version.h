// What the Version command prints.
#pragma once

#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/json/json.h"
#include "common/time/time.h"

namespace common::app {

struct Metadata;

// Field order and keys are what readers of the command's output expect. (A table store keeps
// these as component_name, component_version, product_version, lastmodifiedon, build_sha,
// compiled_on and running_since; nothing here uses those names.)
struct Version {
  std::string Name;
  std::string FileVersion;
  std::string ProductVersion;
  time::Time LastModifiedOn;  // never set: the zero time
  std::string BuildSHA;
  time::Time CompiledOn;
  time::Time RunningSince;

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(Field{"Name", "name", &Version::Name},
                           Field{"FileVersion", "file_version", &Version::FileVersion},
                           Field{"ProductVersion", "product_version", &Version::ProductVersion},
                           Field{"LastModifiedOn", "lastModifiedOn", &Version::LastModifiedOn},
                           Field{"BuildSHA", "build_sha", &Version::BuildSHA},
                           Field{"CompiledOn", "compiled_on", &Version::CompiledOn},
                           Field{"RunningSince", "running_since", &Version::RunningSince});
  }
  bool operator==(const Version&) const = default;
};

// The Version record of a Metadata.
Version VersionOf(const Metadata& metadata);

// The Version record of this process's metadata; an empty record and the error when the metadata
// reports one.
errors::Result<Version> CreateVersion();

// Writes the Version record as compact JSON, without a line feed, and flushes.
errors::Error WriteVersion(std::ostream& out);

}  // namespace common::app
