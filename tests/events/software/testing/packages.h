// Package records and snapshots for tests, written briefly.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "events/software/installed_software.h"

namespace events::software {

// Shown by the test framework when a comparison fails.
inline void PrintTo(const InstalledSoftware& p, std::ostream* os) {
  *os << "{" << p.Name << " " << p.Version << " " << p.Publisher;
  if (!p.UserName.empty()) *os << " UserName:" << p.UserName;
  *os << "}";
}
inline void PrintTo(const SoftwareSnapShot& s, std::ostream* os) {
  *os << s.size() << " packages [";
  for (const auto& p : s.Records()) PrintTo(p, os);
  *os << "]";
}

namespace testing {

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
  SoftwareSnapShot::Builder b;
  for (const auto& p : pkgs) b.Add(p);
  return std::move(b).Build();
}

}  // namespace testing
}  // namespace events::software
