// The structured core behind the JSON format: level filter, per-second sampling and one
// compact JSON record per write.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/logger/config.h"
#include "common/runtime/logger/entity.h"
#include "common/runtime/logger/stream.h"

namespace common::runtime::logger {

// The settings a core is built from.
struct CoreConfig {
  // Per second, the first 100 records of a level pass, then every 100th. Applies to cores built
  // from named outputs only (every destination but FILE).
  bool sampling = true;
  Severity level = Severity::Info;
  bool json = false;                 // caller key "Caller", short caller form, RFC 3339 times
  std::vector<std::string> outputs;  // "stdout", "stderr", "memory://"
};

// The core settings of a Config (its destination checked and stored on the way).
CoreConfig GetCoreConfig(Config& config);

// Counts records per severity and second.
class Sampler {
 public:
  static constexpr std::uint64_t kFirst = 100;
  static constexpr std::uint64_t kThereafter = 100;
  // Whether the next record of this severity at time nowNanos is written.
  bool Allow(Severity s, std::int64_t nowNanos);

 private:
  struct Counter {
    std::atomic<std::int64_t> resetAt{0};
    std::atomic<std::uint64_t> count{0};
  };
  std::array<Counter, 5> counters_;
};

class Core {
 public:
  Core(std::shared_ptr<Writer> out, Severity level, bool sampled);

  // A core over the named outputs; nullptr when an output is unknown.
  static std::shared_ptr<Core> FromConfig(const CoreConfig& config);

  // Writes one record unless the severity is below the core's level or sampling drops it. A
  // failed write is reported on standard error.
  void Write(Severity severity, std::string_view caller, const Event& event, const Host& host,
             const Service& service, const Resource& resource);

  // Flushes the output (records are written unbuffered, so there is nothing to do).
  errors::Error Sync() { return nullptr; }

 private:
  std::shared_ptr<Writer> out_;
  Severity level_;
  std::unique_ptr<Sampler> sampler_;
};

}  // namespace common::runtime::logger
