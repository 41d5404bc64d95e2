// The command server's request reader: one request from the agent, its body, and the answer
// written back, over input cut into pieces of every size.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/plugin/protocol/http/server.h"
#include "common/plugin/protocol/model.h"
#include "fuzz/protocol_input.h"

namespace protocol = common::plugin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto source = std::make_shared<fuzz::PiecewiseReader>(data, size);
  auto server = protocol::http::GetServer(source, std::make_shared<fuzz::DiscardWriter>());
  auto route = std::make_shared<protocol::Route>();
  route->Path = "/vexmoors/{name}/refresh";
  route->Handle = [](protocol::Request&) {
    return common::errors::Result<std::shared_ptr<protocol::Response>>{};
  };
  server->RegisterRoutes({route});

  auto [request, err] = server->ReceiveRequest();
  if (err || !request) return 0;
  if (request->Body) common::errors::Drop(protocol::ReadAll(*request->Body));  // cut or whole
  // The answer carries the request's headers back, so hostile header bytes reach the writer.
  auto response = protocol::NewResponse();
  response->Headers = request->Headers;
  response->TransactionID = request->Headers.GetKeyValue(protocol::RequestIDHeader);
  server->SendResponse(*response);
  return 0;
}
