// The registry cold start: the keys of "registry" events that ask for a snapshot at start-up,
// sent to the agent once per generation after a delay.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "model/config.h"

namespace handler {

struct RegColdStartEntry {
  std::string Root;
  std::string Key;
  std::vector<std::string> Values;

  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(
        Field{"Root", "root", &RegColdStartEntry::Root},
        Field{"Key", "key", &RegColdStartEntry::Key, common::json::OmitEmpty},
        Field{"Values", "values", &RegColdStartEntry::Values, common::json::OmitEmpty});
  }
  bool operator==(const RegColdStartEntry&) const = default;
};

// The event the idle registry cold-start listener of a generation stands for.
model::Event RegColdStartEvent(const model::Config& cfg);

}  // namespace handler
