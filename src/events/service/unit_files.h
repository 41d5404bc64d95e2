// The walk of the unit-file roots, shared by the inventory and the change monitor's check.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "events/service/clean_directories.h"

namespace events::service {

// Every non-directory entry ending in ".service" under roots: each root in the order given, the
// entries of a directory in byte order of their names, links to directories not followed. A root
// that is the same directory (device and inode) as an earlier one is left out. An error ends the
// walk of its root only.
std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots);

// The entries a walk found in each directory that matter to it (a type byte, the name and a zero
// byte each, in name order), by path.
using UnitDirectoryEntries = std::unordered_map<std::string, std::string>;

// The same walk, but a clean directory that kept holds is not read again: its entries are taken
// from there. kept holds the entries of every directory of this walk after it.
std::vector<std::string> ServiceUnitFiles(const std::vector<std::string>& roots,
                                          UnitDirectoryEntries& kept,
                                          const CleanDirectories& clean);

}  // namespace events::service
