#include "common/plugin/protocol/http/message_reader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>

#include "common/plugin/protocol/http/header_names.h"
#include "common/plugin/protocol/http/message_head.h"

namespace common::plugin::protocol::http {
namespace {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

constexpr std::size_t readSize = 4096;

template <bool isRequest>
class parser final : public beast_http::basic_parser<isRequest> {
 public:
  parser() {
    // The head is bounded before it gets here (HeadScanner); its strict form may be longer than
    // the bytes received.
    this->header_limit(std::numeric_limits<std::uint32_t>::max());
    this->body_limit(kMaxBodyBytes);
  }

  MessageHead head;
  std::string body;  // body bytes parsed but not yet handed out

 private:
  void on_request_impl(beast_http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    head.method = std::string(method);
    head.target = std::string(target);
    head.version = version;
  }

  void on_response_impl(int code, string_view, int version, error_code&) override {
    head.status = code;
    head.version = version;
  }

  void on_field_impl(beast_http::field, string_view name, string_view value,
                     error_code& ec) override {
    if (headerDone_) return;  // trailer lines of a chunked body
    std::string_view fieldName(name.data(), name.size());
    std::string_view fieldValue(value.data(), value.size());
    if (EqualFoldASCII(fieldName, "Transfer-Encoding")) {
      // Only plain chunked coding is understood; anything else would be read as the wrong body.
      if (++transferEncodings_ > 1 || !EqualFoldASCII(fieldValue, "chunked")) {
        ec = beast_http::error::bad_transfer_encoding;
        return;
      }
    }
    if (EqualFoldASCII(fieldName, "Content-Length") &&
        fieldValue.find_first_not_of("0123456789") != std::string_view::npos) {
      // One length in digits; the parser alone would take a list of equal lengths.
      ec = beast_http::error::bad_content_length;
      return;
    }
    head.headers[CanonicalHeaderKey(fieldName)].emplace_back(fieldValue);
  }

  void on_header_impl(error_code&) override { headerDone_ = true; }

  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}

  std::size_t on_body_impl(string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }

  void on_finish_impl(error_code&) override {}

  bool headerDone_ = false;
  int transferEncodings_ = 0;
};

template <bool isRequest>
class messageReader final : public MessageReader {
 public:
  explicit messageReader(std::shared_ptr<Reader> source) : source_(std::move(source)) {}

  errors::Error ReadHead() override {
    bool anyByte = false;
    for (;;) {
      if (auto size = scanner_.Scan(buf_)) return parseHead(*size);
      if (scanner_.TooLarge()) return tooLarge("header");
      auto [got, err] = fill();
      if (got > 0) {
        anyByte = true;
        continue;
      }
      if (err == errors::ErrEOF()) return anyByte ? errors::ErrUnexpectedEOF() : errors::ErrEOF();
      return err;
    }
  }

  const MessageHead& Head() const override { return parser_.head; }
  protocol::Headers TakeHeaders() override { return std::move(parser_.head.headers); }

  errors::Result<std::size_t> ReadBody(char* out, std::size_t size) override {
    for (;;) {
      if (bodyOffset_ < parser_.body.size()) {
        std::size_t n = std::min(size, parser_.body.size() - bodyOffset_);
        std::memcpy(out, parser_.body.data() + bodyOffset_, n);
        bodyOffset_ += n;
        return {n, nullptr};
      }
      parser_.body.clear();
      bodyOffset_ = 0;
      if (failed_) return {0, failed_};
      if (parser_.is_done()) return {0, errors::ErrEOF()};
      if (!buf_.empty()) {
        error_code ec;
        std::size_t n = parser_.put(boost::asio::buffer(buf_), ec);
        buf_.erase(0, n);
        if (ec && ec != beast_http::error::need_more) {
          failed_ = ec == beast_http::error::body_limit ? tooLarge("body") : malformed(ec);
          continue;
        }
        if (n > 0 || parser_.is_done()) continue;
      }
      auto [got, err] = fill();
      if (got > 0) continue;
      if (err == errors::ErrEOF()) {
        if (parser_.need_eof()) {
          // A response without a length runs to the end of the stream.
          error_code ec;
          parser_.put_eof(ec);
          if (ec) failed_ = ec == beast_http::error::body_limit ? tooLarge("body") : malformed(ec);
          continue;
        }
        err = errors::ErrUnexpectedEOF();
      }
      failed_ = err;
    }
  }

 private:
  // Reads up to one buffer's worth more from the source.
  errors::Result<std::size_t> fill() {
    char chunk[readSize];
    auto [n, err] = source_->Read(chunk, sizeof chunk);
    buf_.append(chunk, n);
    if (n > 0) return {n, nullptr};
    return {0, err ? err : errors::ErrUnexpectedEOF()};
  }

  // Hands the complete head, in strict form, to the parser; what follows it stays for the body.
  errors::Error parseHead(std::size_t size) {
    StrictHead strict = MakeStrictHead(std::string_view(buf_).substr(0, size));
    if (strict.err) return strict.err;
    std::string rest = buf_.substr(size);
    buf_ = std::move(strict.wire);
    if constexpr (!isRequest) addMissingReasonSeparator();
    error_code ec;
    std::size_t n = parser_.put(boost::asio::buffer(buf_), ec);
    if (!ec && !parser_.is_header_done()) ec = beast_http::error::partial_message;
    if (ec == beast_http::error::body_limit) return tooLarge("body");
    if (ec) return malformed(ec);
    buf_.erase(0, n);
    buf_ += rest;
    // A large head is done with; the body is read a buffer at a time.
    if (buf_.capacity() > 16 * readSize) buf_.shrink_to_fit();
    for (auto& [name, values] : strict.aside) {
      auto& stored = parser_.head.headers[name];
      stored.insert(stored.end(), values.begin(), values.end());
    }
    parser_.eager(true);
    return nullptr;
  }

  // "HTTP/1.1 200" with nothing after the code is a valid status line that the parser would
  // refuse for want of the blank before the (empty) reason.
  void addMissingReasonSeparator() {
    if (statusLineChecked_) return;
    std::size_t eol = buf_.find("\r\n");
    if (eol == std::string::npos) return;
    statusLineChecked_ = true;
    if (eol == 12 && buf_.compare(0, 5, "HTTP/") == 0 && buf_[8] == ' ') buf_.insert(12, " ");
  }

  static errors::Error tooLarge(const char* part) {
    return errors::New(std::string("http: ") + (isRequest ? "request " : "response ") + part +
                       " too large");
  }

  static errors::Error malformed(const error_code& ec) {
    return errors::New(
        std::string(isRequest ? "malformed HTTP request: " : "malformed HTTP response: ") +
        ec.message());
  }

  std::shared_ptr<Reader> source_;
  parser<isRequest> parser_;
  std::string buf_;  // bytes read from the source and not yet taken by the parser
  std::size_t bodyOffset_ = 0;
  errors::Error failed_;
  HeadScanner scanner_;
  bool statusLineChecked_ = false;
};

class bodyReader final : public Reader {
 public:
  explicit bodyReader(std::shared_ptr<MessageReader> message) : message_(std::move(message)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t size) override {
    return message_->ReadBody(buf, size);
  }

 private:
  std::shared_ptr<MessageReader> message_;
};

}  // namespace

std::shared_ptr<MessageReader> MessageReader::ForRequest(std::shared_ptr<Reader> source) {
  return std::make_shared<messageReader<true>>(std::move(source));
}

std::shared_ptr<MessageReader> MessageReader::ForResponse(std::shared_ptr<Reader> source) {
  return std::make_shared<messageReader<false>>(std::move(source));
}

std::shared_ptr<Reader> BodyOf(std::shared_ptr<MessageReader> message) {
  return std::make_shared<bodyReader>(std::move(message));
}

}  // namespace common::plugin::protocol::http
