/*
 * Supplies the defaults of a logger's settings when they are first asked for. Most accessors write
 * the default into the field they read, so they change the Config, and calls from several threads
 * on one object need outside locking. fileName() builds on name(), so it can fill Name too.
 */
#include "common/runtime/logger/config.h"

#include <algorithm>

#include "common/runtime/util/filepath.h"
#include "common/runtime/util/os_args.h"

namespace common::runtime::logger {

namespace {

constexpr std::int64_t kDefaultMaxSize = 20;
constexpr std::int64_t kDefaultMaxAge = 30;
constexpr std::int64_t kDefaultMaxBackups = 5;

// Takes the field by reference, so the fallback is stored as well as returned.
std::int64_t atLeastOne(std::int64_t& value, std::int64_t fallback) {
  if (value < 1) value = fallback;
  return value;
}

}  // namespace

const std::string& Config::name() {
  if (Name.empty()) Name = util::ProcessName();
  return Name;
}

const std::string& Config::fileName() {
  if (FileName.empty()) {
    const std::string process = util::ProcessName();
    std::string base = process;
    // name() fills an empty Name before the next line reads it. In process "svc", the name "my
    // app" gives "svc-myapp.log", while the name "svc" gives plain "svc.log".
    if (name() != process) {
      std::string squeezed = Name;
      squeezed.erase(std::remove(squeezed.begin(), squeezed.end(), ' '), squeezed.end());
      base = process + "-" + squeezed;
    }
    FileName = util::Join(util::InvocationPath(), base + ".log");
  }
  return FileName;
}

const std::string& Config::serviceName() {
  if (ServiceName.empty()) ServiceName = util::ProcessName();
  return ServiceName;
}

const std::string& Config::filler() {
  if (Filler.empty()) Filler.push_back('-');
  return Filler;
}

// A level with an empty name counts as unset.
LogLevel Config::logLevel() const { return LogLevel.name().empty() ? INFO : LogLevel; }

std::int64_t Config::maxSize() { return atLeastOne(MaxSize, kDefaultMaxSize); }
std::int64_t Config::maxAge() { return atLeastOne(MaxAge, kDefaultMaxAge); }
std::int64_t Config::maxBackups() { return atLeastOne(MaxBackups, kDefaultMaxBackups); }

Destination Config::destination() {
  if (!Destination.Valid()) Destination = FILE;
  return Destination;
}

std::int64_t Config::calldepth() const { return RelativeCallDepth >= 1 ? RelativeCallDepth : 0; }

}  // namespace common::runtime::logger
