#include "common/plugin/protocol/model.h"

#include "common/plugin/protocol/base64.h"

namespace common::plugin::protocol {

std::shared_ptr<Request> NewRequest() { return std::make_shared<Request>(); }

std::shared_ptr<Response> NewResponse() { return std::make_shared<Response>(); }

void Response::SetError(ResponseStatus status, const errors::Error& err) {
  Status = status;
  Headers.SetKeyValue(ErrorCodeHeader, errors::Text(err));
  Headers.SetKeyValue(ContentTypeHeader, "text/plain");
  std::string text = err ? err->Format('v', true) : errors::Text(err);
  if (Body) {
    // A body that breaks part-way is still kept as far as it could be read.
    auto [old, readErr] = ReadAll(*Body);
    (void)readErr;
    text += "\nContent (Base64 Encoded):\n";
    text += StdBase64Encode(old);
  }
  Body = NewBytesReader(std::move(text));
}

}  // namespace common::plugin::protocol
