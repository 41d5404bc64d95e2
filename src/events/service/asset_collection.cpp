/*
 * Builds the JSON of an asset message piece by piece, mixing marshalled members with constant ones
 * that the struct has no field for.
 */
#include "events/service/asset_collection.h"

#include "common/json/json.h"

namespace events::service {

common::errors::Error AssetCollection::MarshalJSON(std::string& out) const {
  // The key is added only after its value marshals, but earlier members stay in out when a later
  // one fails.
  auto append = [&](const char* key, const auto& value) -> common::errors::Error {
    auto [json, err] = common::json::TryMarshal(value);
    if (err) return err;
    out += key;
    out += json;
    return nullptr;
  };
  // The members the agent's model always carries, even when this watcher leaves them empty.
  if (auto err = append("{\"createTimeUTC\":", CreateTimeUTC)) return err;
  if (auto err = append(",\"agentInstalledUTC\":", AgentInstalledUTC)) return err;
  if (auto err = append(",\"createdBy\":", CreatedBy)) return err;
  out += ",\"friendlyName\":\"\",\"rolesFeatures\":null";
  // An empty list is written as null, not as [].
  if (Services.empty()) {
    out += ",\"services\":null";
  } else if (auto err = append(",\"services\":", Services)) {
    return err;
  }
  out += ",\"gatewayStatus\":\"\",\"virtualType\":\"\",\"references\":null}";
  return nullptr;
}

}  // namespace events::service
