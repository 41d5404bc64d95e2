/*
 * Assembles a command handler's response, looking up the persist flag anew for each one, so an
 * answer built after a reload carries the new file's value.
 */
#include "listeners/response_body.h"

#include <utility>

#include "config/sconfig.h"

namespace listeners {

namespace protocol = common::plugin::protocol;

std::string PersistDataValue() {
  config::ConfigRef cfg = config::Get();
  return cfg && cfg->EnablePluginDataPersist ? "true" : "false";
}

std::shared_ptr<protocol::Response> CreateResponseBody(std::string body,
                                                       std::string_view brokerPath,
                                                       protocol::ResponseStatus status) {
  auto response = protocol::NewResponse();
  response->Status = status;
  response->Body = protocol::NewBytesReader(std::move(body));
  response->Headers.SetKeyValue(protocol::ContentTypeHeader, "text/json");
  // An empty path leaves the header out altogether: the "RELOADED" answer has none, while a failed
  // reload carries "/errors".
  if (!brokerPath.empty())
    response->Headers.SetKeyValue(protocol::BrokerPathHeader, std::string(brokerPath));
  response->Headers.SetKeyValue(protocol::PersistDataHeader, PersistDataValue());
  return response;
}

}  // namespace listeners
