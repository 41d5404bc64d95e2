// The client side of the plugin protocol: write one request, read its response.
#pragma once

#include <memory>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/model.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol::http {

class Client {
 public:
  virtual ~Client() = default;
  // Writes request as a POST to its Path (TransactionID and Params are not sent).
  virtual errors::Error SendRequest(const Request& request) = 0;
  // Reads one response with its whole body. When the body cannot be read, gives a response
  // with status 200 and no headers together with the error; a malformed response gives none.
  virtual errors::Result<std::shared_ptr<Response>> ReceiveResponse() = 0;
};

std::shared_ptr<Client> GetClient(std::shared_ptr<Writer> reqStream,
                                  std::shared_ptr<Reader> resStream);

class ClientHTTPFactory {
 public:
  virtual ~ClientHTTPFactory() = default;
  virtual std::shared_ptr<Client> GetClient(std::shared_ptr<Writer> reqStream,
                                            std::shared_ptr<Reader> resStream) const;
};

}  // namespace common::plugin::protocol::http
