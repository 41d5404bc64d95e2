// Stands in for the dispatcher: a channel the caller feeds or closes itself, and nothing started.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/result.h"
#include "events/event_watcher.h"

namespace events::testing {

class ChannelWatcher final : public EventWatcher {
 public:
  model::EventMetadataChan& GetEventListener() override { return channel; }
  common::errors::Result<std::string> RunWMIQuery(std::string_view) override { return {}; }
  void SubscribeForMissedKeys(const common::sync::Context&, common::sync::WaitGroup&,
                              const model::Event&, std::shared_ptr<model::RegistryFetcher>,
                              std::string_view) override {}
  common::errors::Error Watch(const common::sync::Context&, const model::Event&,
                              common::sync::WaitGroup&, std::shared_ptr<model::RegistryFetcher>,
                              std::string_view) override {
    return nullptr;
  }
  model::EventMetadataChan channel{0};
};

}  // namespace events::testing
