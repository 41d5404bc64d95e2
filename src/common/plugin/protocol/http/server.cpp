#include "common/plugin/protocol/http/server.h"

#include "common/plugin/protocol/http/message_reader.h"
#include "common/plugin/protocol/http/raw.h"
#include "common/plugin/protocol/http/request_target.h"
#include "common/plugin/protocol/http/router.h"

namespace common::plugin::protocol::http {
namespace {

class serverHTTP final : public Server {
 public:
  serverHTTP(std::shared_ptr<Reader> reqStream, std::shared_ptr<Writer> resStream)
      : reqStream_(std::move(reqStream)), resStream_(std::move(resStream)) {}

  errors::Result<std::shared_ptr<Request>> ReceiveRequest() override {
    auto message = MessageReader::ForRequest(reqStream_);
    if (auto err = message->ReadHead()) return {nullptr, err};
    return newRequestFrom(message);
  }

  void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) override {
    routeMap_.reserve(routeMap_.size() + routes.size());
    for (const auto& route : routes) {
      // Null routes are skipped. The template is built from Path here, so changing a route's Path
      // later does not alter what it matches. Repeated calls append, which keeps earlier routes
      // ahead.
      if (route) routeMap_.emplace_back(PathTemplate(route->Path), route);
    }
  }

  errors::Error SendResponse(const Response& response) override {
    return responseSerializeRaw(response, *resStream_);
  }

  void SetReqRespStream(std::shared_ptr<Reader> reqStream,
                        std::shared_ptr<Writer> resStream) override {
    reqStream_ = std::move(reqStream);
    resStream_ = std::move(resStream);
  }

 private:
  errors::Result<std::shared_ptr<Request>> newRequestFrom(
      const std::shared_ptr<MessageReader>& message) {
    const MessageHead& head = message->Head();
    auto [path, pathErr] = ReceivedTarget(head.target, head.method);
    if (pathErr) return {nullptr, pathErr};
    auto request = NewRequest();
    request->Path = std::move(path);
    request->Headers = message->TakeHeaders();
    // The Host line names the agent's end of the socket, not a header of the message.
    request->Headers.erase("Host");
    request->Body = BodyOf(message);
    match(*request);
    return {request, nullptr};
  }

  // The query is cut off for matching only: "/items/7?x=1" is matched as "/items/7", while
  // Request::Path keeps the query. When no template fits, Route and PathParams stay as they were
  // and the request is still returned without an error.
  void match(Request& request) const {
    std::string_view path = request.Path;
    path = path.substr(0, path.find('?'));
    for (const auto& [pathTemplate, route] : routeMap_) {
      if (pathTemplate.Match(path, request.PathParams)) {
        request.Route = route;
        return;
      }
    }
  }

  std::shared_ptr<Reader> reqStream_;
  std::shared_ptr<Writer> resStream_;
  std::vector<std::pair<PathTemplate, std::shared_ptr<Route>>> routeMap_;
};

}  // namespace

std::shared_ptr<Server> GetServer(std::shared_ptr<Reader> reqStream,
                                  std::shared_ptr<Writer> resStream) {
  return std::make_shared<serverHTTP>(std::move(reqStream), std::move(resStream));
}

std::shared_ptr<Server> ServerHTTPFactory::GetServer(std::shared_ptr<Reader> reqStream,
                                                     std::shared_ptr<Writer> resStream) const {
  // The http:: is needed: a plain GetServer would name this method and call itself without end.
  return http::GetServer(std::move(reqStream), std::move(resStream));
}

}  // namespace common::plugin::protocol::http
