// The event sender's response reader: the agent's answer to one event, with its body, over
// input cut into pieces of every size.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/plugin/protocol/http/client.h"
#include "common/plugin/protocol/model.h"
#include "fuzz/protocol_input.h"

namespace protocol = common::plugin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto source = std::make_shared<fuzz::PiecewiseReader>(data, size);
  auto client = protocol::http::GetClient(std::make_shared<fuzz::DiscardWriter>(), source);
  auto [response, err] = client->ReceiveResponse();
  // Any body or error is an answer here; only a crash or a hang is a fault.
  if (response && response->Body) common::errors::Drop(protocol::ReadAll(*response->Body));
  return 0;
}
