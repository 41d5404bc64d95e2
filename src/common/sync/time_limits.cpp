/*
 * Overrides named time limits from a short text and keeps the result for the whole process.
 * Limits() parses once the text that LimitsOverride() copied from the environment, starting from
 * the defaults in TimeLimits; both results are function-local statics, so a later change of the
 * environment has no effect. InUnits stands apart and scales seconds without overflow.
 */
#include "common/sync/time_limits.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace common::sync {
namespace {

struct namedLimit {
  std::string_view name;
  std::chrono::milliseconds TimeLimits::*field;
};

constexpr namedLimit kNames[] = {
    {"connection", &TimeLimits::CommandConnection},
    {"dial", &TimeLimits::AgentDial},
    {"exchange", &TimeLimits::AgentExchange},
    {"shutdownGrace", &TimeLimits::ShutdownGrace},
    {"diskSecond", &TimeLimits::DiskSecond},
    {"serviceListing", &TimeLimits::ServiceListing},
    {"serviceRefresh", &TimeLimits::ServiceRefresh},
    {"stackResolution", &TimeLimits::StackResolution},
};

bool parseDuration(std::string_view text, std::chrono::milliseconds& out) {
  long long factor = 0;
  // The longer suffix goes first: "100ms" also ends in "s" and would be left as "100m", which is
  // no number.
  if (text.ends_with("ms")) {
    factor = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    factor = 1000;
    text.remove_suffix(1);
  } else {
    return false;
  }
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must fill the text up to its unit, so "1.5s" fails at the point.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  constexpr long long kMaxMs = 3600LL * 1000;
  // Dividing the cap keeps n * factor from overflowing: n may reach 3600 with "s" and 3600000 with
  // "ms".
  if (n < 1 || n > kMaxMs / factor) return false;
  out = std::chrono::milliseconds(n * factor);
  return true;
}

}  // namespace

TimeLimits ParseTimeLimits(std::string_view text, TimeLimits base, std::string* skipped) {
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    // Empty entries, as after a trailing comma, are passed over and not reported in skipped.
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    bool applied = false;
    if (eq != std::string_view::npos) {
      for (const auto& limit : kNames) {
        std::chrono::milliseconds value{};
        if (limit.name == entry.substr(0, eq) && parseDuration(entry.substr(eq + 1), value)) {
          // A name given twice keeps its last valid value.
          base.*limit.field = value;
          applied = true;
        }
      }
    }
    if (!applied && skipped != nullptr) {
      if (!skipped->empty()) *skipped += ',';
      skipped->append(entry);
    }
  }
  return base;
}

const std::string& LimitsOverride() {
  static const std::string text = [] {
    const char* v = std::getenv(kTimeLimitsVariable);
    return std::string(v != nullptr ? v : "");
  }();
  return text;
}

const TimeLimits& Limits() {
  static const TimeLimits limits = ParseTimeLimits(LimitsOverride(), TimeLimits{});
  return limits;
}

std::chrono::nanoseconds InUnits(std::chrono::seconds seconds, std::chrono::milliseconds unit) {
  using ns = std::chrono::nanoseconds;
  const long long unitNs = ns(unit).count();
  // For a unit of 1000 ms the limit is 9223372036 seconds; beyond it the product would not fit.
  const long long limit = std::numeric_limits<long long>::max() / (unitNs > 0 ? unitNs : 1);
  if (seconds.count() > limit) return ns::max();
  if (seconds.count() < -limit) return ns::min();
  return ns(seconds.count() * unitNs);
}

}  // namespace common::sync
