/*
 * Carries a log record from the level filter through sampling and JSON formatting to a Writer.
 * GetCoreConfig reduces a Config to the few settings needed here, and Core::FromConfig opens the
 * named output. Core::Write reads the clock once and uses that moment both for sampling and for
 * the record's date.
 */
#include "common/runtime/logger/core.h"

#include <unistd.h>

#include "common/runtime/logger/clock.h"
#include "common/runtime/logger/json_format.h"
#include "common/time/format.h"

namespace common::runtime::logger {

CoreConfig GetCoreConfig(Config& config) {
  CoreConfig cc;
  cc.sampling = true;
  cc.json = config.jsonFormat();
  // An unset or OFF level leaves the core at info.
  const LogLevel level = config.logLevel();
  cc.level = level == OFF ? Severity::Info : SeverityOf(level);
  const Destination d = config.destination();
  // A FILE destination matches none of these tests and leaves outputs empty.
  if (d == STDOUT) cc.outputs = {"stdout"};
  if (d == STDERR) cc.outputs = {"stderr"};
  if (d == MEMORY) cc.outputs = {"memory://"};
  return cc;
}

bool Sampler::Allow(Severity s, std::int64_t nowNanos) {
  constexpr std::int64_t kTick = 1'000'000'000;
  // Shifted by one so that a severity of -1 uses slot 0; the five slots cover -1 to 3.
  Counter& c = counters_[static_cast<size_t>(static_cast<int>(s) + 1)];
  std::uint64_t n;
  std::int64_t resetAt = c.resetAt.load();
  // The current window is still open. A window lasts one second from the record that opened it,
  // not from a full clock second.
  if (resetAt > nowNanos) {
    n = c.count.fetch_add(1) + 1;
  } else {
    c.count.store(1);
    // Another thread may have started the new second at the same time: then count on top of it.
    n = c.resetAt.compare_exchange_strong(resetAt, nowNanos + kTick) ? 1 : c.count.fetch_add(1) + 1;
  }
  // Records 1 to 100 pass, 101 to 199 are dropped, and 200 passes because (200 - 100) % 100 is 0.
  return n <= kFirst || (n - kFirst) % kThereafter == 0;
}

Core::Core(std::shared_ptr<Writer> out, Severity level, bool sampled)
    : out_(std::move(out)),
      level_(level),
      sampler_(sampled ? std::make_unique<Sampler>() : nullptr) {}

std::shared_ptr<Core> Core::FromConfig(const CoreConfig& config) {
  // Stays in place when no output is named, so such a core drops its records. Of several names the
  // last one wins.
  std::shared_ptr<Writer> out = DiscardWriter();
  for (const auto& name : config.outputs) {
    if (name == "stdout") {
      out = DescriptorWriter(STDOUT_FILENO);
    } else if (name == "stderr") {
      out = DescriptorWriter(STDERR_FILENO);
    } else {
      return nullptr;  // no such output in this system
    }
  }
  return std::make_shared<Core>(std::move(out), config.level, config.sampling);
}

void Core::Write(Severity severity, std::string_view caller, const Event& event, const Host& host,
                 const Service& service, const Resource& resource) {
  // Checked before the sampler, so records below the level do not use up its count.
  if (static_cast<int>(severity) < static_cast<int>(level_)) return;
  const auto now = Now();
  if (sampler_ &&
      !sampler_->Allow(
          severity,
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count())) {
    return;
  }
  const time::Time date = time::Time::FromSys(now);
  // One buffer per thread: clear() keeps its memory for the next record, and threads need no lock
  // to format.
  thread_local std::string record;
  record.clear();
  AppendJSONRecord(record, caller, event, date, host, service, resource);
  if (auto err = out_->Write(record)) {
    const std::string report = time::String(date) + " write error: " + errors::Text(err) + "\n";
    WriteAll(STDERR_FILENO, report);
  }
}

}  // namespace common::runtime::logger
