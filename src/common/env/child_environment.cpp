#include "common/env/child_environment.h"

#include <string_view>

#include "common/env/look_path.h"

extern char** environ;

namespace common::env {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What a child takes over from the process's own environment as it is.
bool passedOn(std::string_view entry) {
  if (startsWith(entry, "LANG=") || startsWith(entry, "LC_")) return true;
  for (std::string_view absolute : {"HOME=/", "DPKG_ADMINDIR=/", "DPKG_ROOT=/"}) {
    if (startsWith(entry, absolute)) return true;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build's children (its own stack resolver, a test's stand-ins) report where the
  // suite looks for reports, with its suppressions.
  for (std::string_view options :
       {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS="}) {
    if (startsWith(entry, options)) return true;
  }
#endif
  return false;
}

}  // namespace

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env = {"PATH=" + SearchPath(), "SYSTEMD_COLORS=0", "SYSTEMD_URLIFY=0"};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.find('=') != std::string_view::npos && passedOn(entry)) env.emplace_back(entry);
  }
  return env;
}

}  // namespace common::env
