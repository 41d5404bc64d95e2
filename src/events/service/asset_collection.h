// The asset message the service watcher sends: a collection of which only the creation time, the
// creator and the services are filled.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/errors/error.h"
#include "common/json/json.h"
#include "common/time/time.h"
#include "events/service/service.h"

namespace events::service {

inline constexpr char kCreatedBy[] = "/agent/plugin/vexmoors";

struct AssetCollection {
  common::time::Time CreateTimeUTC;
  common::time::Time AgentInstalledUTC;  // always the zero time
  std::string CreatedBy;
  std::vector<Service> Services;

  // The fields as log lines print them; the JSON form is MarshalJSON's.
  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(
        Field{"CreateTimeUTC", "createTimeUTC", &AssetCollection::CreateTimeUTC},
        Field{"AgentInstalledUTC", "agentInstalledUTC", &AssetCollection::AgentInstalledUTC},
        Field{"CreatedBy", "createdBy", &AssetCollection::CreatedBy},
        Field{"Services", "services", &AssetCollection::Services});
  }

  // {"createTimeUTC":..,"agentInstalledUTC":..,"createdBy":..,"friendlyName":"",
  //  "rolesFeatures":null,"services":[..],"gatewayStatus":"","virtualType":"","references":null}
  common::errors::Error MarshalJSON(std::string& out) const;
};

}  // namespace events::service
