/*
 * Holds one host name for the whole process behind a mutex. Hostname fills the cache through the
 * current lookup, and SetHostnameLookup swaps that lookup and empties the cache.
 */
#include "common/runtime/util/hostname.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace common::runtime::util {

namespace {

std::optional<std::string> systemHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is withheld and stays zero, so even a truncated name is terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf, strnlen(buf, sizeof buf));
}

struct HostCache {
  std::mutex mu;
  std::function<std::optional<std::string>()> lookup = systemHostname;
  std::optional<std::string> cached;
};

HostCache& cache() {
  static auto* c = new HostCache;  // never destroyed: loggers may ask until the process ends
  return *c;
}

}  // namespace

std::string Hostname(const std::string& fallback) {
  HostCache& c = cache();
  std::lock_guard lock(c.mu);
  // Runs with the mutex held, so a lookup must not call back into these functions.
  if (!c.cached) c.cached = c.lookup();
  return c.cached ? *c.cached : fallback;
}

void SetHostnameLookup(std::function<std::optional<std::string>()> lookup) {
  HostCache& c = cache();
  std::lock_guard lock(c.mu);
  c.lookup = lookup ? std::move(lookup) : systemHostname;
  c.cached.reset();
}

}  // namespace common::runtime::util
