// Package records and snapshots for tests, written briefly.
#pragma once

#include <string>
#include <vector>

#include "events/software/installed_software.h"

namespace events::software::testing {

inline InstalledSoftware Pkg(const std::string& name, const std::string& version,
                             const std::string& publisher = "Debian") {
  InstalledSoftware p;
  p.Name = name;
  p.Publisher = publisher;
  p.Version = version;
  return p;
}

// A snapshot holding pkgs under their names.
inline SoftwareSnapShot SnapshotOf(const std::vector<InstalledSoftware>& pkgs) {
  SoftwareSnapShot s;
  for (const auto& p : pkgs) s[p.Name] = p;
  return s;
}

}  // namespace events::software::testing
