// The records of the plugin protocol: one request and one response per connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/headers.h"
#include "common/plugin/protocol/stream.h"

namespace common::plugin::protocol {

using ResponseStatus = int;
using Parameters = std::map<std::string, std::vector<std::string>>;

struct Request;
struct Response;

using HandleRoute = std::function<errors::Result<std::shared_ptr<Response>>(Request&)>;

// A path template ("/items/{id}") and what handles the requests that match it.
struct Route {
  std::string Path;
  HandleRoute Handle;
};

struct Request {
  std::string Path;
  protocol::Headers Headers;
  std::shared_ptr<Reader> Body;  // absent when there is none
  Parameters Params;
  std::shared_ptr<protocol::Route> Route;  // set only when registered routes matched
  std::map<std::string, std::string> PathParams;
  std::string TransactionID;
};

struct Response {
  protocol::Headers Headers;
  std::shared_ptr<Reader> Body;  // absent when there is none
  ResponseStatus Status = 200;
  std::string TransactionID;  // travels as the X-Request-Id header

  // Turns the response into an error response: the status, the error's text in the error-code
  // header, a text/plain body with the error in its detailed form, and any previous body kept
  // in Base64 after a label so that nothing the handler produced is lost.
  void SetError(ResponseStatus status, const errors::Error& err);
};

// A request with empty headers and parameters.
std::shared_ptr<Request> NewRequest();
// A response with status 200, empty headers and no body.
std::shared_ptr<Response> NewResponse();

}  // namespace common::plugin::protocol
