#include "common/plugin/protocol/http/client.h"

#include "common/plugin/protocol/http/message_reader.h"
#include "common/plugin/protocol/http/raw.h"

namespace common::plugin::protocol::http {
namespace {

class clientHTTP final : public Client {
 public:
  clientHTTP(std::shared_ptr<Writer> reqStream, std::shared_ptr<Reader> resStream)
      : reqStream_(std::move(reqStream)), resStream_(std::move(resStream)) {}

  errors::Error SendRequest(const Request& request) override {
    return CreateHTTPRequest(request, *reqStream_);
  }

  errors::Result<std::shared_ptr<Response>> ReceiveResponse() override {
    auto message = MessageReader::ForResponse(resStream_);
    if (auto err = message->ReadHead()) {
      // A peer that closes without answering leaves the response cut off, not absent.
      if (err == errors::ErrEOF()) err = errors::ErrUnexpectedEOF();
      return {nullptr, err};
    }
    return newResponseFrom(message);
  }

 private:
  static errors::Result<std::shared_ptr<Response>> newResponseFrom(
      const std::shared_ptr<MessageReader>& message) {
    auto response = NewResponse();
    auto [bytes, err] = ReadAll(*BodyOf(message));
    if (err) return {response, err};
    const MessageHead& head = message->Head();
    response->Status = head.status;
    response->Headers = message->TakeHeaders();
    response->Body = NewBytesReader(std::move(bytes));
    response->TransactionID = response->Headers.GetKeyValue(RequestIDHeader);
    return {response, nullptr};
  }

  std::shared_ptr<Writer> reqStream_;
  std::shared_ptr<Reader> resStream_;
};

}  // namespace

std::shared_ptr<Client> GetClient(std::shared_ptr<Writer> reqStream,
                                  std::shared_ptr<Reader> resStream) {
  return std::make_shared<clientHTTP>(std::move(reqStream), std::move(resStream));
}

std::shared_ptr<Client> ClientHTTPFactory::GetClient(std::shared_ptr<Writer> reqStream,
                                                     std::shared_ptr<Reader> resStream) const {
  // The http:: qualifier selects the free function; a plain GetClient would find this member and
  // recurse without end.
  return http::GetClient(std::move(reqStream), std::move(resStream));
}

}  // namespace common::plugin::protocol::http
