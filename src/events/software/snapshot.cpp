#include "events/software/snapshot.h"

#include <exception>
#include <optional>

#include "common/exception/throw_stack.h"
#include "common/runtime/logger/logger.h"
#include "common/sync/clock.h"
#include "events/software/collect.h"

namespace events::software {
namespace {

// The collection, with any failure of its own code contained: it then counts as no listing.
Collected collectContained(const common::sync::Context& ctx,
                           std::chrono::steady_clock::time_point deadline, const std::string& txn,
                           const CollectionSettings& settings, common::runtime::logger::Log& log) {
  try {
    const common::exception::ThrowStacksRecorded recorded;
    return collectInstalledSoftware(ctx, deadline, txn, settings);
  } catch (const std::exception& e) {
    log.Error(txn, kFetchError,
              "Error while fetching Install Software information,Error is %v, stack trace is %s",
              std::string(e.what()), common::exception::CaughtStack(ctx));
  } catch (...) {
    log.Error(txn, kFetchError,
              "Error while fetching Install Software information,Error is %v, stack trace is %s",
              std::string("unknown exception"), common::exception::CaughtStack(ctx));
  }
  return {};
}

}  // namespace

common::errors::Result<SoftwareSnapShot> createInstalledSoftwareSnapShot(
    const common::sync::Context& ctx, const std::string& txn, const CollectionSettings& settings) {
  auto& log = common::runtime::logger::Get();
  const auto deadline = common::sync::DeadlineAfter(settings.timeLimit);
  auto collected = collectContained(ctx, deadline, txn, settings, log);
  if (ctx.Cancelled()) {
    return {SoftwareSnapShot(), common::errors::New("Installed Software query cancelled")};
  }
  // A listing that came only after the limit is as late as none at all.
  if (collected.packages && common::sync::Now() < deadline) {
    log.Debug(txn, "Installed Softwares collected successfully");
    return {std::move(*collected.packages), nullptr};
  }
  // A program's failure is known at once; the listing it cut off or spoiled is no answer.
  if (collected.failed) {
    log.Error(txn, kFetchError, "Install Software command failed: %v", collected.failed);
    return {SoftwareSnapShot(),
            common::errors::New("Installed Software query failed: " + collected.failed->Error())};
  }
  // Without a listing the failure shows only when the limit is over, whatever the cause.
  if (!ctx.WaitFor(deadline - common::sync::Now())) {
    return {SoftwareSnapShot(), common::errors::New("Installed Software query cancelled")};
  }
  log.Error(txn, kFetchError, "Install Software command timeout.");
  return {SoftwareSnapShot(), common::errors::New("Installed Software query timeout")};
}

}  // namespace events::software
