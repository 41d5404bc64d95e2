// The environment of every program the daemon runs.
#pragma once

#include <string>
#include <vector>

namespace common::env {

// "NAME=value" entries, built from the process's environment at the call: PATH as SearchPath()
// gives it (even when empty, so that a shell never falls back to its own list), LANG and LC_*
// as they are (the listings are read in any locale), HOME, DPKG_ADMINDIR and DPKG_ROOT when they
// are absolute (Debian's rpm keeps its database and macros under HOME, dpkg-query finds its
// database through the other two; a relative one would take them from the working directory),
// SYSTEMD_COLORS=0 and SYSTEMD_URLIFY=0 (a coloured or linked listing does not
// parse). Nothing else: no pager, no library preloads or search paths, no shell start-up files.
std::vector<std::string> ChildEnvironment();

}  // namespace common::env
