// The server side of the plugin protocol: one request in, one response out, per connection.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/model.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol::http {

class Server {
 public:
  virtual ~Server() = default;
  // Reads one request. A stream that ends before the request's first byte gives no request and
  // errors::ErrEOF(): there is nothing to answer.
  // Any other failure is a parse or read error. The body is read from the stream lazily.
  virtual errors::Result<std::shared_ptr<Request>> ReceiveRequest() = 0;
  // Adds routes whose path templates are matched against the path of each request received
  // afterwards; the first registered match sets Request::Route and Request::PathParams.
  virtual void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) = 0;
  // Writes the response; the body is read in full first, so a body read error writes nothing.
  virtual errors::Error SendResponse(const Response& response) = 0;
  virtual void SetReqRespStream(std::shared_ptr<Reader> reqStream,
                                std::shared_ptr<Writer> resStream) = 0;
};

std::shared_ptr<Server> GetServer(std::shared_ptr<Reader> reqStream,
                                  std::shared_ptr<Writer> resStream);

class ServerHTTPFactory {
 public:
  virtual ~ServerHTTPFactory() = default;
  virtual std::shared_ptr<Server> GetServer(std::shared_ptr<Reader> reqStream,
                                            std::shared_ptr<Writer> resStream) const;
};

}  // namespace common::plugin::protocol::http
