// The fixed time limits of the agent link and the watchers, in one place, so that tests can
// shorten them without waiting out minutes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace common::sync {

struct TimeLimits {
  // A command connection not served within this time is closed.
  std::chrono::milliseconds CommandConnection = std::chrono::seconds(60);
  // Connecting to one of the agent's sockets (events, the failure report, the logger socket).
  std::chrono::milliseconds AgentDial = std::chrono::seconds(60);
  // The whole exchange of one message with the agent's event socket once connected (an event's
  // delivery, the command-socket failure report): request written, answer read.
  std::chrono::milliseconds AgentExchange = std::chrono::seconds(60);
  // The time the shutdown command gives the watchers before it answers.
  std::chrono::milliseconds ShutdownGrace = std::chrono::seconds(2);
  // What one second of a disk watcher's interval lasts.
  std::chrono::milliseconds DiskSecond = std::chrono::seconds(1);
  // One service listing (systemctl or initctl) from start to exit and closed output.
  std::chrono::milliseconds ServiceListing = std::chrono::seconds(60);
  // The service watcher's safety net: at least this often the listing's sources are looked at
  // afresh, whatever the service manager signalled.
  std::chrono::milliseconds ServiceRefresh = std::chrono::seconds(60);
  // Resolving a call stack to functions, files and lines (a child process reading the tables).
  std::chrono::milliseconds StackResolution = std::chrono::seconds(10);

  bool operator==(const TimeLimits&) const = default;
};

// The environment variable that overrides limits, for tests only: a comma-separated list of
// name=duration with a unit of ms or s, e.g. "connection=2s,shutdownGrace=100ms". The names:
// connection, dial, exchange, shutdownGrace, diskSecond, serviceListing, serviceRefresh,
// stackResolution. The
// agent's command line never sets it.
inline constexpr char kTimeLimitsVariable[] = "VIDUVUDA_RAVADI_TIME_LIMITS";

// Applies the overrides of text to base. Entries that are malformed, name no limit or give a
// duration outside 1 ms .. 1 hour are skipped and named in skipped (comma-separated).
TimeLimits ParseTimeLimits(std::string_view text, TimeLimits base, std::string* skipped = nullptr);

// The limits in force: the production values, with the overrides of kTimeLimitsVariable read
// once, at the first call.
const TimeLimits& Limits();
// The overrides text Limits() applied; empty when production values are in force.
const std::string& LimitsOverride();

// seconds of a schedule counted in units of unit, saturated at the duration's range.
std::chrono::nanoseconds InUnits(std::chrono::seconds seconds, std::chrono::milliseconds unit);

}  // namespace common::sync
