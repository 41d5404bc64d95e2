// The source of registry-key notifications. Registry keys exist only on other platforms: here the
// supervisor passes none and nothing calls it, but the dispatcher's operations carry it so that
// their shape is the same everywhere.
#pragma once

#include <string_view>

#include "common/runtime/logger/log_fwd.h"
#include "common/sync/context.h"
#include "common/sync/waitgroup.h"
#include "model/config.h"
#include "model/event_metadata.h"

namespace model {

class RegistryFetcher {
 public:
  virtual ~RegistryFetcher() = default;
  virtual void ListenREGEvents(const common::sync::Context& ctx, EventMetadataChan& out,
                               common::sync::WaitGroup& wg, const Event& event,
                               std::string_view txn) = 0;
  virtual void TryToSubscribeForPreviousMissedKeys(const common::sync::Context& ctx,
                                                   common::sync::WaitGroup& wg,
                                                   common::runtime::logger::Log& log,
                                                   const Event& event, EventMetadataChan& out,
                                                   std::string_view txn) = 0;
};

}  // namespace model
