// The disk watcher: counts disks and partitions at a slowly varying interval and reports every
// change of the count as a bare "assetDisk" record.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace events::disk {

// The sleeps between two counts: base, base+1, ..., limit, then base again. Settings of 0 or less
// fall back to a 10-second base and a multiple of 2; the limit is their product in 64 bits.
struct SleepSchedule {
  int64_t base;
  int64_t limit;

  static SleepSchedule FromAPI(const model::API& api);
  int64_t Next(int64_t current) const { return current < limit ? current + 1 : base; }
};

// seconds as a duration a sleep can take, clamped to what a nanosecond count holds.
std::chrono::seconds sleepDuration(int64_t seconds);

// The watcher's task body, started by the dispatcher with wg already counted. Returns when ctx is
// cancelled (a sleep in progress ends at once and no further count is taken) or when a failure
// is caught; wg is released on every way out. cfg is not used.
void ListenDiskEvents(common::sync::Context ctx, model::EventMetadataChan& out,
                      common::sync::WaitGroup& wg, model::Event event,
                      std::shared_ptr<const model::Config> cfg, std::string txn);

}  // namespace events::disk
