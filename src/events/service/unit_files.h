// The walk of the unit-file roots, shared by the inventory and the change monitor's check.
#pragma once

#include <string>
#include <vector>

namespace events::service {

// Every non-directory entry ending in ".service" under roots: each root in the order given, the
// entries of a directory in byte order of their names, links to directories not followed. A root
// that is the same directory (device and inode) as an earlier one is left out. An error ends the
// walk of its root only.
std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots);

}  // namespace events::service
