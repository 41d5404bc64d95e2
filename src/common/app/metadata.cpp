/*
 * Builds the process's Metadata record from the texts placed in at build time and keeps it for
 * later callers. BuildMetadata does the decoding without shared state, so it also works with other
 * texts and another clock; GetMetadata calls it once under a lock.
 */
#include "common/app/metadata.h"

#include <iostream>
#include <mutex>

#include "common/app/build_info.h"
#include "common/fmt/sprintf.h"
#include "common/time/parse.h"

namespace common::app {

std::string SymanticVersion::String() const {
  return fmt::Sprintf("%v.%v.%v.%v", Major, Minor, Patch, Build);
}

std::pair<Metadata, errors::Error> BuildMetadata(std::string_view versionInfo,
                                                 std::string_view compileTime,
                                                 std::string_view commitSHA,
                                                 const time::TimeSource& time) {
  const time::Time now = time.NowLocal();
  auto [compiledOn, parseErr] = time::ParseRFC1123Z(compileTime);
  if (parseErr) {
    std::cout << parseErr->Error() << std::endl;
    // The same clock reading as RunningSince, so after a failed parse the two times are equal.
    compiledOn = now;
  }
  Metadata metadata;
  metadata.RunningSince = now;
  metadata.BuildSHA = std::string(commitSHA);
  metadata.CompiledOn = compiledOn;
  auto err = json::Unmarshal(versionInfo, metadata);
  return {std::move(metadata), std::move(err)};
}

std::pair<Metadata, errors::Error> GetMetadata() {
  static std::mutex mutex;
  // Never destroyed, so no thread can see it torn down at process end.
  static const Metadata* built = nullptr;
  std::lock_guard lock(mutex);
  if (built != nullptr) return {*built, nullptr};
  auto [metadata, err] = BuildMetadata(BuildVersionInfo(), BuildCompileTime(), BuildCommitSHA());
  // Stored even when err is set, so only this first call returns the decoding error. The copy must
  // precede the move below.
  built = new Metadata(metadata);
  return {std::move(metadata), std::move(err)};
}

}  // namespace common::app
