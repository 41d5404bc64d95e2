// The build identity of the program: version-information record, compile time, source revision
// and the time the process started.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "common/errors/error.h"
#include "common/json/json.h"
#include "common/time/time.h"
#include "common/time/time_source.h"

namespace common::app {

struct SymanticVersion {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  int64_t Build = 0;

  // The four numbers joined by dots.
  std::string String() const;

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(Field{"Major", "major", &SymanticVersion::Major},
                           Field{"Minor", "minor", &SymanticVersion::Minor},
                           Field{"Patch", "patch", &SymanticVersion::Patch},
                           Field{"Build", "build", &SymanticVersion::Build});
  }
  bool operator==(const SymanticVersion&) const = default;
};

struct FixedFileInfo {
  SymanticVersion FileVersion;
  SymanticVersion ProductVersion;
  std::string FileType;

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(
        Field{"FileVersion", "FileVersion", &FixedFileInfo::FileVersion},
        Field{"ProductVersion", "ProductVersion", &FixedFileInfo::ProductVersion},
        Field{"FileType", "FileType", &FixedFileInfo::FileType});
  }
  bool operator==(const FixedFileInfo&) const = default;
};

struct StringFileInfo {
  std::string Description;
  std::string Copyright;
  std::string Filename;
  std::string ProductVersion;
  std::string ProductName;

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(
        Field{"Description", "FileDescription", &StringFileInfo::Description},
        Field{"Copyright", "LegalCopyright", &StringFileInfo::Copyright},
        Field{"Filename", "OriginalFilename", &StringFileInfo::Filename},
        Field{"ProductVersion", "ProductVersion", &StringFileInfo::ProductVersion},
        Field{"ProductName", "ProductName", &StringFileInfo::ProductName});
  }
  bool operator==(const StringFileInfo&) const = default;
};

struct Metadata {
  app::FixedFileInfo FixedFileInfo;
  app::StringFileInfo StringFileInfo;
  time::Time RunningSince;
  time::Time CompiledOn;
  std::string BuildSHA;

  static constexpr auto Fields() {
    using json::Field;
    return std::make_tuple(Field{"FixedFileInfo", "FixedFileInfo", &Metadata::FixedFileInfo},
                           Field{"StringFileInfo", "StringFileInfo", &Metadata::StringFileInfo},
                           Field{"RunningSince", "RunningSince", &Metadata::RunningSince},
                           Field{"CompiledOn", "CompiledOn", &Metadata::CompiledOn},
                           Field{"BuildSHA", "BuildSHA", &Metadata::BuildSHA});
  }
  bool operator==(const Metadata&) const = default;
};

// The build metadata of this process. The first call builds it (and reports a version-information
// text that does not decode); every later call returns the same record with no error.
std::pair<Metadata, errors::Error> GetMetadata();

// Builds a Metadata from the given build texts; what GetMetadata does once. RunningSince is the
// local time of day of time; a compile time that does not parse is reported on standard output and
// replaced by it too.
std::pair<Metadata, errors::Error> BuildMetadata(
    std::string_view versionInfo, std::string_view compileTime, std::string_view commitSHA,
    const time::TimeSource& time = *time::SystemTimeSource());

}  // namespace common::app
