// The agent's record of one installed package, and a snapshot of all of them.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "common/time/time.h"

namespace events::software {

// Only Name, Publisher and Version are filled here; UserName carries the removal marker in a
// diff. Texts are left out of JSON when empty; the two points in time are always written.
struct InstalledSoftware {
  std::string Name;
  std::string Publisher;
  std::string Version;
  common::time::Time InstallDate;
  std::string UserName;
  common::time::Time LastAccessDateTime;
  std::string Kind;
  std::string Intel64Bit;
  std::string GetInfoString;
  std::string AppStore;
  std::string Location;
  std::string InstalledSizeBytes;

  static constexpr auto Fields() {
    using common::json::Field;
    using common::json::OmitEmpty;
    using R = InstalledSoftware;
    return std::make_tuple(
        Field{"Name", "name", &R::Name, OmitEmpty},
        Field{"Publisher", "publisher", &R::Publisher, OmitEmpty},
        Field{"Version", "version", &R::Version, OmitEmpty},
        Field{"InstallDate", "installDate", &R::InstallDate},
        Field{"UserName", "userName", &R::UserName, OmitEmpty},
        Field{"LastAccessDateTime", "lastAccessDateTime", &R::LastAccessDateTime},
        Field{"Kind", "kind", &R::Kind, OmitEmpty},
        Field{"Intel64Bit", "intel64Bit", &R::Intel64Bit, OmitEmpty},
        Field{"GetInfoString", "getInfoString", &R::GetInfoString, OmitEmpty},
        Field{"AppStore", "appStore", &R::AppStore, OmitEmpty},
        Field{"Location", "location", &R::Location, OmitEmpty},
        Field{"InstalledSizeBytes", "installedSizeBytes", &R::InstalledSizeBytes, OmitEmpty});
  }
  bool operator==(const InstalledSoftware&) const = default;
};

// Package name to its record; the key always equals the record's Name. Ordered, so that diffs
// and log lines come out in the same order every time.
using SoftwareSnapShot = std::map<std::string, InstalledSoftware>;

}  // namespace events::software
